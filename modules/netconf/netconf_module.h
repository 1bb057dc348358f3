// Module-wide state and functions of the netconf module: configuration, the clock, the session
// pool, SSH keys from the management server, connection arguments and the two server commands.
// Every function here may be called from any agent thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include <kavori.h>
#include <kv_agent.h>

#include "key_pair.h"

#define NETCONF_DEBUG_TAG L"netconf"

// Result codes of the server commands (field 28 of the responses).
constexpr uint32_t NETCONF_RCC_SUCCESS = 0;
constexpr uint32_t NETCONF_RCC_REQUEST_FAILED = 905;
constexpr uint32_t NETCONF_RCC_MALFORMED_REQUEST = 911;
constexpr uint32_t NETCONF_RCC_NO_DATA = 924;
constexpr uint32_t NETCONF_RCC_NO_SESSION = 934;

// KVCP field ids shared by both commands.
constexpr uint32_t VID_RCC = 28;
constexpr uint32_t VID_DEVICE_ADDRESS = 8;
constexpr uint32_t VID_DEVICE_PORT = 268;
constexpr uint32_t VID_LOGIN = 34;
constexpr uint32_t VID_PASSWORD = 2;
constexpr uint32_t VID_SSH_KEY_ID = 747;
constexpr uint32_t VID_TIMEOUT = 627;
constexpr uint32_t VID_NUM_ELEMENTS = 361;
constexpr uint32_t VID_ELEMENT_LIST_BASE = 0x10000000;

// Configuration, read once at initialisation (section "NETCONF") and read-only afterwards.
extern uint32_t g_cacheExpirationTime;  // seconds
extern uint32_t g_connectTimeout;       // milliseconds
extern uint32_t g_requestTimeout;       // milliseconds
extern uint32_t g_sessionIdleTimeout;   // seconds

// Time in seconds used for session activity, key expiry and document ages. Tests replace the
// source to move time without waiting; null restores the system clock.
using NetconfTimeSource = int64_t (*)();
int64_t NetconfNow();
void SetNetconfTimeSource(NetconfTimeSource source);

// Warns about unknown keys of the [NETCONF] section and keys given twice (config_keys.cpp).
void CheckNetconfConfig(const Config* config);

class NETCONFSession;

// Session pool (session_pool.cpp). AcquireSession returns a connected session reserved for the
// caller, or null; every session obtained goes back through ReleaseSession exactly once.
NETCONFSession* AcquireSession(const InetAddress& address, uint16_t port, const wchar_t* login,
                               const wchar_t* password, const std::shared_ptr<KeyPair>& key);
void ReleaseSession(NETCONFSession* session, bool invalidate);
void InitializeSessionPool();
void ShutdownSessionPool();
// One housekeeping pass (idle and broken sessions, then the document cache); the housekeeper
// thread runs it every 30 seconds.
void HousekeeperPass();
int GetSessionPoolSize();

// SSH keys held by the management server (ssh_keys.cpp).
std::shared_ptr<KeyPair> GetSshKey(ServerSession* session, uint32_t keyId);
bool RequestKey(ServerSession* session, uint32_t keyId, KVCPMessage** response);
void ClearSshKeyCache();  // drops every cached key (module shutdown, tests)

// Connection arguments of the metric and the list (connection_args.cpp).
bool ParseConnectionArguments(const wchar_t* metric, InetAddress* address, uint16_t* port, wchar_t* login,
                              wchar_t* password, uint32_t* keyId);
// False for addresses the module never connects to: invalid, any-local, loopback, multicast,
// broadcast and link-local.
bool IsUsableDeviceAddress(const InetAddress& address);

// Handlers (handlers.cpp) and commands (query_document.cpp, execute_request.cpp).
MetricResult CheckConnectionHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult CapabilitiesHandler(const wchar_t* metric, const wchar_t* arg, StringList* value, ServerSession* session);
bool NetconfCommandHandler(uint32_t command, KVCPMessage* request, KVCPMessage* response, ServerSession* session);
void QueryNetconfDocument(KVCPMessage* request, KVCPMessage* response, ServerSession* session);
void ExecuteNETCONFRequest(KVCPMessage* request, KVCPMessage* response, ServerSession* session);

// Document cache (document_cache.cpp): the housekeeper's clean-up pass and a full reset.
void CleanDocumentCacheEntries();
void ClearDocumentCache();
int GetDocumentCacheSize();

// Connection fields common to both commands, read from a request.
struct CommandConnection {
  InetAddress address;
  uint16_t port;
  wchar_t login[256];
  wchar_t password[256];
  std::shared_ptr<KeyPair> key;
  wchar_t addressText[64];
};
void ReadCommandConnection(KVCPMessage* request, ServerSession* session, CommandConnection* connection);
// Sets a text field as UTF-8 when the message's protocol version is 5 or higher, as a plain
// string field otherwise.
void SetResponseText(KVCPMessage* response, uint32_t fieldId, const char* utf8);
