// The agent's module interface: the registration record a module hands to the agent, the
// handler types, server sessions, and the libkvagent functions modules call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kv_agent_types.h"

class Config;
class KVCPMessage;
class StringList;
class Table;

constexpr uint32_t KV_MODULE_MAGIC = 0x20260923;
#define KV_AGENT_VERSION_STRING L"7.0.5"
#define KV_AGENT_VERSION_STRING_A "7.0.5"

// A session with one management server. Implemented by the agent (kvhost's simulated
// server, or fakes in tests). Methods may be called from any thread.
class ServerSession {
public:
  virtual ~ServerSession() = default;
  virtual uint64_t getServerId() const = 0;  // 0: none
  virtual bool sendMessage(const KVCPMessage* msg) = 0;
  // Waits for a message with this code and request id; the caller deletes it. Null on time-out.
  virtual KVCPMessage* waitForMessage(uint16_t code, uint32_t requestId, uint32_t timeoutMs) = 0;
  virtual uint32_t generateRequestId() = 0;
  virtual int getProtocolVersion() const = 0;
};

using MetricHandler = MetricResult (*)(const wchar_t* metric, const wchar_t* arg, wchar_t* value,
                                       ServerSession* session);
using ListHandler = MetricResult (*)(const wchar_t* metric, const wchar_t* arg, StringList* value,
                                     ServerSession* session);
using TableHandler = MetricResult (*)(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
using CommandHandler = bool (*)(uint32_t command, KVCPMessage* request, KVCPMessage* response, ServerSession* session);

constexpr size_t MAX_METRIC_NAME = 256;
constexpr size_t MAX_RESULT_LENGTH = 256;  // characters of a metric handler's output, with terminator
constexpr size_t MAX_DB_STRING = 256;
constexpr size_t MAX_COLUMN_NAME_LIST = 512;

struct MetricDefinition {
  wchar_t name[MAX_METRIC_NAME];
  MetricHandler handler;
  const wchar_t* arg;
  MetricDataType dataType;
  wchar_t description[MAX_DB_STRING];
  uint8_t reserved[8];
};

struct ListDefinition {
  wchar_t name[MAX_METRIC_NAME];
  ListHandler handler;
  const wchar_t* arg;
  wchar_t description[MAX_DB_STRING];
  uint8_t reserved[8];
};

struct TableDefinition {
  wchar_t name[MAX_METRIC_NAME];
  TableHandler handler;
  const wchar_t* arg;
  wchar_t instanceColumns[MAX_COLUMN_NAME_LIST];
  wchar_t description[MAX_DB_STRING];
  uint8_t reserved[24];
};

struct ModuleRegistration {
  uint32_t magic;
  wchar_t name[64];
  wchar_t version[32];
  bool (*init)(Config* config);
  void (*shutdown)();
  CommandHandler commandHandler;
  void* reserved1;
  void* reserved2;
  uint64_t numMetrics;
  MetricDefinition* metrics;
  uint64_t numLists;
  ListDefinition* lists;
  uint64_t numTables;
  TableDefinition* tables;
  uint64_t reserved3[6];
};

// The record's layout is shared with an agent built separately: keep it fixed.
static_assert(sizeof(wchar_t) == 4 || sizeof(wchar_t) == 2, "unexpected wchar_t");
static_assert(offsetof(MetricDefinition, handler) == MAX_METRIC_NAME * sizeof(wchar_t), "MetricDefinition layout");
static_assert(offsetof(MetricDefinition, arg) == offsetof(MetricDefinition, handler) + 8, "MetricDefinition layout");
static_assert(offsetof(MetricDefinition, dataType) == offsetof(MetricDefinition, arg) + 8, "MetricDefinition layout");
static_assert(offsetof(MetricDefinition, description) == offsetof(MetricDefinition, dataType) + 4,
              "MetricDefinition layout");
static_assert(offsetof(MetricDefinition, reserved) ==
                  offsetof(MetricDefinition, description) + MAX_DB_STRING * sizeof(wchar_t),
              "MetricDefinition layout");
static_assert(offsetof(ListDefinition, handler) == MAX_METRIC_NAME * sizeof(wchar_t), "ListDefinition layout");
static_assert(offsetof(ListDefinition, arg) == offsetof(ListDefinition, handler) + 8, "ListDefinition layout");
static_assert(offsetof(ListDefinition, description) == offsetof(ListDefinition, arg) + 8, "ListDefinition layout");
static_assert(offsetof(ListDefinition, reserved) ==
                  offsetof(ListDefinition, description) + MAX_DB_STRING * sizeof(wchar_t),
              "ListDefinition layout");
static_assert(offsetof(TableDefinition, handler) == MAX_METRIC_NAME * sizeof(wchar_t), "TableDefinition layout");
static_assert(offsetof(TableDefinition, arg) == offsetof(TableDefinition, handler) + 8, "TableDefinition layout");
static_assert(offsetof(TableDefinition, instanceColumns) == offsetof(TableDefinition, arg) + 8,
              "TableDefinition layout");
static_assert(offsetof(TableDefinition, description) ==
                  offsetof(TableDefinition, instanceColumns) + MAX_COLUMN_NAME_LIST * sizeof(wchar_t),
              "TableDefinition layout");
static_assert(offsetof(TableDefinition, reserved) ==
                  offsetof(TableDefinition, description) + MAX_DB_STRING * sizeof(wchar_t),
              "TableDefinition layout");
static_assert(sizeof(TableDefinition::reserved) == 24, "TableDefinition layout");
static_assert(offsetof(ModuleRegistration, name) == 4, "ModuleRegistration layout");
static_assert(offsetof(ModuleRegistration, version) == 4 + 64 * sizeof(wchar_t), "ModuleRegistration layout");
static_assert(offsetof(ModuleRegistration, init) % 8 == 0 &&
                  offsetof(ModuleRegistration, init) >= offsetof(ModuleRegistration, version) + 32 * sizeof(wchar_t),
              "ModuleRegistration layout");
static_assert(offsetof(ModuleRegistration, shutdown) == offsetof(ModuleRegistration, init) + 8,
              "ModuleRegistration layout");
static_assert(offsetof(ModuleRegistration, commandHandler) == offsetof(ModuleRegistration, init) + 16,
              "ModuleRegistration layout");
static_assert(offsetof(ModuleRegistration, numMetrics) == offsetof(ModuleRegistration, init) + 40,
              "ModuleRegistration layout");
static_assert(offsetof(ModuleRegistration, tables) == offsetof(ModuleRegistration, numMetrics) + 40,
              "ModuleRegistration layout");
static_assert(sizeof(ModuleRegistration) == offsetof(ModuleRegistration, tables) + 8 + 6 * 8,
              "ModuleRegistration layout");
static_assert(sizeof(MetricResult) == 4 && sizeof(MetricDataType) == 4, "32-bit codes");

// The one export of every module.
#define KV_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
using KvSubAgentRegisterFunc = bool (*)(ModuleRegistration** record, Config* config);

// ---- libkvagent -------------------------------------------------------------------------
// Metric arguments: "Name(arg1,arg2,...)". Items are separated by commas at the outer level;
// an item in double (or single) quotes may hold commas and parentheses, and a doubled quote
// inside stands for one quote; unquoted items are trimmed. Index counts from 1. The item is
// cut to fit the buffer (size in characters / bytes, terminator included). False when the
// name has no argument list or fewer items than index. `inBrackets` is kept for source
// compatibility and must be true.
bool AgentGetMetricArgW(const wchar_t* metric, int index, wchar_t* buffer, size_t size, bool inBrackets = true);
bool AgentGetMetricArgUtf8(const wchar_t* metric, int index, char* buffer, size_t size, bool inBrackets = true);
// Unsigned decimal (or 0x hex) argument; the default when missing, empty, signed or not a number.
bool AgentGetMetricArgAsUInt32(const wchar_t* metric, int index, uint32_t* value, uint32_t defaultValue,
                               bool inBrackets = true);

// Pushes a value to the agent under `name`; any thread.
void AgentPushParameterData(const wchar_t* name, const wchar_t* value);
void AgentPushParameterDataDouble(const wchar_t* name, double value);

// The session of a management server by id; empty when none.
std::shared_ptr<ServerSession> AgentFindServerSession(uint64_t serverId);

// Optional: a handler that answers anything but Success may say why in a few words ("filter
// must be label=value"), so that whoever asked is not left guessing. The reason belongs to the
// request the calling thread is handling; the last one set wins. kvhost returns it as "reason"
// with its query answers; an agent without use for it ignores it. Never put secrets in it.
void AgentSetResultReason(const wchar_t* format, ...);

// ---- host side (kvhost and tests) ---------------------------------------------------------
// The reason set by handlers on this thread since the last call (empty when none), cleared.
std::wstring AgentTakeResultReason();
// Receives every push: name, text form of the value, and the number for double pushes (null
// for text pushes).
using AgentPushSink = std::function<void(const wchar_t* name, const wchar_t* text, const double* number)>;
void AgentSetPushSink(AgentPushSink sink);
using AgentSessionFinder = std::function<std::shared_ptr<ServerSession>(uint64_t serverId)>;
void AgentSetSessionFinder(AgentSessionFinder finder);
