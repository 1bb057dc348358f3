// The session pool: open sessions are kept and handed out again for the same device and login,
// one caller at a time. The housekeeper closes idle and broken sessions and expires documents.
#include <atomic>

#include "netconf_module.h"
#include "connection_state.h"
#include "device_health.h"
#include "document_cache.h"
#include "session_pool.h"
#include "netconf_session.h"

namespace {

constexpr uint32_t HOUSEKEEPER_INTERVAL_MS = 30000;

ObjectArray<NETCONFSession> s_pool(16, 16, Ownership::True);
Mutex s_poolLock;
std::atomic<uint32_t> s_sessionNumber{0};
Condition s_stopCondition(true, true);
KvThread* s_housekeeper = nullptr;

void HousekeeperThread() {
  while (!s_stopCondition.wait(HOUSEKEEPER_INTERVAL_MS)) HousekeeperPass();
}

// The first idle, connected session for the device and login, now reserved; null when none.
NETCONFSession* TakeIdleSession(const InetAddress& address, uint16_t port, const wchar_t* login) {
  LockGuard guard(s_poolLock);
  for (NETCONFSession* session : s_pool) {
    if (session->matches(address, port, login) && session->tryAcquire()) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"AcquireSession: acquired existing session %s", session->getDisplayName());
      return session;
    }
  }
  return nullptr;
}

// Gives the session back; returns it when it left the pool and must be destroyed (outside the
// mutex), null when it stays for reuse.
NETCONFSession* ReturnSession(NETCONFSession* session, bool invalidate) {
  LockGuard guard(s_poolLock);
  session->release();
  if (!invalidate && session->isConnected()) return nullptr;
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"ReleaseSession: session %s removed (%s)", session->getDisplayName(),
                  invalidate ? L"invalidated" : L"disconnected");
  s_pool.internalRemove(s_pool.indexOf(session), false);
  return session;
}

// Moves idle sessions that broke or stayed unused too long from the pool into `removed`.
void TakeExpiredSessions(ObjectArray<NETCONFSession>* removed) {
  LockGuard guard(s_poolLock);
  int64_t now = NetconfNow();
  for (int i = 0; i < s_pool.size();) {
    NETCONFSession* session = s_pool.get(i);
    if (session->isBusy() || (session->checkConnection() &&
                              now - session->getLastActivity() <= static_cast<int64_t>(g_netconf.sessionIdleTimeout))) {
      i++;
      continue;
    }
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"HousekeeperThread: session %s removed by housekeeper",
                    session->getDisplayName());
    removed->add(s_pool.take(i));
  }
}

}  // namespace

NETCONFSession* AcquireSession(const InetAddress& address, uint16_t port, const wchar_t* login, const wchar_t* password,
                               const std::shared_ptr<KeyPair>& key, std::wstring* failure) {
  NETCONFSession* idle = TakeIdleSession(address, port, login);
  if (idle != nullptr) return idle;

  // Connecting happens outside the pool mutex: a slow device must not hold up other callers.
  auto* session = new NETCONFSession(address, port, ++s_sessionNumber);
  bool connected = session->connect(login, password, key);
  wchar_t addressText[64];
  address.toString(addressText);
  ReportConnectionOutcome(kv_format(L"%s@%s:%u", login, addressText, static_cast<unsigned>(port)),
                          connected ? std::wstring() : session->getConnectFailure());
  RecordConnectAttempt(address, port, connected, session->getConnectFailure().c_str());
  if (!connected) {
    if (failure != nullptr) *failure = session->getConnectFailure();
    delete session;
    return nullptr;
  }
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"AcquireSession: created new session %s", session->getDisplayName());
  // The session enters the pool reserved whatever the channel looks like now: if the device
  // closed right after its hello, tryAcquire would leave it idle and the housekeeper could
  // destroy it while the caller still uses it. The caller's ReleaseSession removes it then.
  // The probe only lets libssh take in what arrived with the handshake, so that a later probe
  // of the idle session sees a close at once.
  LockGuard guard(s_poolLock);
  session->checkConnection();
  session->reserve();
  s_pool.add(session);
  return session;
}

void ReleaseSession(NETCONFSession* session, bool invalidate) {
  delete ReturnSession(session, invalidate);  // close-session and SSH shutdown outside the mutex
}

void HousekeeperPass() {
  ObjectArray<NETCONFSession> removed(16, 16, Ownership::True);
  TakeExpiredSessions(&removed);
  removed.clear();  // close-session and SSH shutdown outside the mutex
  CleanDocumentCacheEntries();
}

void InitializeSessionPool() {
  s_stopCondition.reset();
  s_housekeeper = ThreadCreateEx(HousekeeperThread);
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 5, L"InitializeSessionPool: connection pool initialized");
}

void ShutdownSessionPool() {
  s_stopCondition.set();
  if (s_housekeeper != nullptr) {
    ThreadJoin(s_housekeeper);
    s_housekeeper = nullptr;
  }
  {
    LockGuard guard(s_poolLock);
    s_pool.clear();
  }
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 5, L"ShutdownSessionPool: connection pool closed");
}

int GetIdleSessionCount() {
  LockGuard guard(s_poolLock);
  int idle = 0;
  for (NETCONFSession* session : s_pool)
    if (!session->isBusy()) idle++;
  return idle;
}

int GetSessionPoolSize() {
  LockGuard guard(s_poolLock);
  return s_pool.size();
}
