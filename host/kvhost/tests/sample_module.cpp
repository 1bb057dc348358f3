// A small module for kvhost's own tests: one metric of each kind of answer, a list, a table
// and a command, so the HTTP API can be checked without depending on a real module.
// With [Sample] FailInit = yes its initialisation fails.
#include "kavori.h"
#include "kv_agent.h"

// The same source builds a second module under another name, to see the order of shutdowns.
#ifndef SAMPLE_NAME
#define SAMPLE_NAME L"SAMPLE"
#endif

static bool s_initialized = false;

static MetricResult EchoHandler(const wchar_t* metric, const wchar_t*, wchar_t* value, ServerSession*) {
  wchar_t arg[64];
  if (!AgentGetMetricArgW(metric, 1, arg, 64) || arg[0] == 0) return MetricResult::Unsupported;
  if (wcscmp(arg, L"missing") == 0) return MetricResult::NoSuchInstance;
  if (wcscmp(arg, L"broken") == 0) {
    AgentSetResultReason(L"%s is broken on purpose", arg);
    return MetricResult::Error;
  }
  // A value that itself reports a failure, as a connection check answering 0 does.
  if (wcscmp(arg, L"down") == 0) AgentSetResultReason(L"%s is down on purpose", arg);
  kv_snwprintf(value, MAX_RESULT_LENGTH, L"echo:%s", arg);
  return MetricResult::Success;
}

static MetricResult ServerIdHandler(const wchar_t*, const wchar_t*, wchar_t* value, ServerSession* session) {
  kv_snwprintf(value, MAX_RESULT_LENGTH, L"%I64u",
               session != nullptr ? static_cast<unsigned long long>(session->getServerId()) : 0ULL);
  return MetricResult::Success;
}

static MetricResult ColorsHandler(const wchar_t*, const wchar_t*, StringList* value, ServerSession*) {
  value->add(L"red");
  value->add(L"grün");
  return MetricResult::Success;
}

static MetricResult ItemsHandler(const wchar_t*, const wchar_t*, Table* value, ServerSession*) {
  value->addColumn(L"NAME", MetricDataType::String, L"Name", true);
  value->addColumn(L"SIZE", MetricDataType::UInt32, L"Size", false);
  int row = value->addRow();
  value->setAt(row, 0, L"a");
  value->setAt(row, 1, static_cast<uint32_t>(7));
  return MetricResult::Success;
}

// Command 1000: echoes field 1 (string) back in field 2 and pushes it; result code in 28.
static bool CommandHandlerImpl(uint32_t command, KVCPMessage* request, KVCPMessage* response, ServerSession*) {
  if (command != 1000) return false;
  wchar_t text[256];
  if (request->getFieldAsString(1, text, 256) == nullptr) {
    response->setField(28, static_cast<uint32_t>(911));
    return true;
  }
  response->setField(28, static_cast<uint32_t>(0));
  response->setField(2, text);
  AgentPushParameterData(L"Sample.Pushed", text);
  AgentPushParameterDataDouble(L"Sample.Number", 2.5);
  return true;
}

static bool Init(Config* config) {
  if (config->getValueAsBoolean(L"/Sample/FailInit", false)) return false;
  s_initialized = true;
  kvlog_write_tag(KVLOG_INFO, L"sample", L"Sample module initialized");
  return true;
}

static void Shutdown() { kvlog_write_tag(KVLOG_INFO, L"sample", L"Sample module %s shutdown", SAMPLE_NAME); }

static MetricDefinition s_metrics[] = {
    {L"Sample.Echo(*)", EchoHandler, nullptr, MetricDataType::String, L"Sample: echo of the argument", {0}},
    {L"Sample.ServerId", ServerIdHandler, nullptr, MetricDataType::UInt64, L"Sample: id of the requesting server", {0}},
};
static ListDefinition s_lists[] = {
    {L"Sample.Colors", ColorsHandler, nullptr, L"Sample: colours", {0}},
};
static TableDefinition s_tables[] = {
    {L"Sample.Items", ItemsHandler, nullptr, L"NAME", L"Sample: items", {0}},
};

static ModuleRegistration s_record = {KV_MODULE_MAGIC,
                                      SAMPLE_NAME,
                                      KV_AGENT_VERSION_STRING,
                                      Init,
                                      Shutdown,
                                      CommandHandlerImpl,
                                      nullptr,
                                      nullptr,
                                      2,
                                      s_metrics,
                                      1,
                                      s_lists,
                                      1,
                                      s_tables,
                                      {0}};

KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config*) {
  *record = &s_record;
  return true;
}
