// The netconf module: registration record, configuration, libssh set-up, start and stop, and
// the dispatch of the management server's commands.
#include <atomic>
#include <ctime>

#include <libssh/callbacks.h>

#include "connection_state.h"
#include "host_key_policy.h"
#include "ssh_algorithms.h"
#include "netconf_module.h"
#include "commands.h"
#include "device_health.h"
#include "document_cache.h"
#include "handlers.h"
#include "session_pool.h"
#include "ssh_keys.h"

namespace {

// Atomic, so a test can swap the source while agent threads call NetconfNow. Null means the system
// clock.
std::atomic<NetconfTimeSource> s_timeSource{nullptr};

// libssh's thread callbacks on the base library's mutex.
int MutexInit(void** mutex) {
  *mutex = new Mutex();
  // Each callback reports success by returning 0. The lock and unlock callbacks work on the Mutex
  // that MutexInit allocated.
  return 0;
}
int MutexDestroy(void** mutex) {
  // The handle is nulled after the delete, so a repeated destroy deletes null.
  delete static_cast<Mutex*>(*mutex);
  *mutex = nullptr;
  return 0;
}
int MutexLock(void** mutex) {
  static_cast<Mutex*>(*mutex)->lock();
  return 0;
}
int MutexUnlock(void** mutex) {
  static_cast<Mutex*>(*mutex)->unlock();
  return 0;
}
unsigned long ThreadId() { return static_cast<unsigned long>(GetCurrentThreadIdValue()); }

// The fields are positional: the name, then init, destroy, lock, unlock and the thread id.
ssh_threads_callbacks_struct s_threadCallbacks = {"kavori", MutexInit, MutexDestroy, MutexLock, MutexUnlock, ThreadId};

bool InitModule(Config* config) {
  // Configuration is checked first, so a bad section fails the load before libssh is set up.
  if (!LoadNetconfConfig(config)) return false;

  // The thread callbacks are installed before ssh_init, as libssh expects.
  ssh_threads_set_callbacks(&s_threadCallbacks);
  ssh_init();
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 2, L"Using libssh version %hs", ssh_version(0));
  InitializeSessionPool();
  return true;
}

void ShutdownModule() {
  // The pool is shut down first, while libssh is still initialised, because its sessions
  // disconnect through libssh. ssh_finalize comes last, after every cache and setting is cleared.
  ShutdownSessionPool();
  ClearDocumentCache();
  ClearDeviceHealth();
  ClearSshKeyCache();
  ResetHostKeyPolicy();
  ResetSshAlgorithms();
  ClearConnectionStates();
  ssh_finalize();
}

// One handler serves the six pool and cache metrics, which are told apart only by their argument
// string.
MetricDefinition s_metrics[] = {
    {L"NETCONF.CheckConnection(*)",
     CheckConnectionHandler,
     nullptr,
     MetricDataType::Int32,
     L"Result of NETCONF connection check",
     {0}},
    // Health of the pool and the document cache.
    {L"NETCONF.Pool.SessionsOpen", PoolHealthHandler, L"O", MetricDataType::UInt32, L"NETCONF: sessions in the pool", {0}},
    {L"NETCONF.Pool.SessionsIdle", PoolHealthHandler, L"I", MetricDataType::UInt32,
     L"NETCONF: idle sessions in the pool", {0}},
    {L"NETCONF.Pool.Connects", PoolHealthHandler, L"C", MetricDataType::UInt64, L"NETCONF: sessions connected", {0}},
    {L"NETCONF.Pool.ConnectFailures", PoolHealthHandler, L"F", MetricDataType::UInt64,
     L"NETCONF: connects that failed", {0}},
    {L"NETCONF.Cache.Documents", PoolHealthHandler, L"D", MetricDataType::UInt32,
     L"NETCONF: documents in the cache", {0}},
    {L"NETCONF.Cache.Bytes", PoolHealthHandler, L"B", MetricDataType::UInt64,
     L"NETCONF: bytes of the replies the cached documents hold", {0}},
    {L"NETCONF.Device.LastFailure(*)", DeviceLastFailureHandler, nullptr, MetricDataType::String,
     L"NETCONF: why the last connect to device {instance} failed", {0}},
};

ListDefinition s_lists[] = {
    {L"NETCONF.Capabilities(*)",
     CapabilitiesHandler,
     nullptr,
     L"List of NETCONF capabilities announced by device",
     {0}},
};

// The metric count is computed from the array, while the list count 1 is written out and matches
// the single entry in s_lists.
ModuleRegistration s_registration = {
    KV_MODULE_MAGIC,
    L"NETCONF",
    KV_AGENT_VERSION_STRING,
    InitModule,
    ShutdownModule,
    NetconfCommandHandler,
    nullptr,
    nullptr,
    sizeof(s_metrics) / sizeof(s_metrics[0]),
    s_metrics,
    1,
    s_lists,
    0,
    nullptr,
    {0, 0, 0, 0, 0, 0},
};

}  // namespace

int64_t NetconfNow() {
  NetconfTimeSource source = s_timeSource.load();
  // Falls back to time(nullptr) whenever no test source is set.
  return source != nullptr ? source() : static_cast<int64_t>(time(nullptr));
}

void SetNetconfTimeSource(NetconfTimeSource source) { s_timeSource.store(source); }

bool NetconfCommandHandler(uint32_t command, KVCPMessage* request, KVCPMessage* response, ServerSession* session) {
  // Returning false tells the caller that the command is not one of this module's two.
  switch (command) {
    case CMD_EXECUTE_NETCONF_REQUEST: ExecuteNETCONFRequest(request, response, session); return true;
    case CMD_QUERY_NETCONF_DOCUMENT: QueryNetconfDocument(request, response, session); return true;
    default: return false;
  }
}

KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config*) {
  *record = &s_registration;
  return true;
}
