/*
 * Counts connect attempts and keeps the last failure reason of each device, then answers metrics
 * with these figures and with the sizes of the session pool and the document cache.
 * RecordConnectAttempt bumps an atomic counter, and for failures it writes the reason into a map
 * keyed "address:port" under its own mutex. DeviceLastFailureHandler resolves its argument to the
 * same kind of key and looks it up in that map. The counters are read without the lock, so
 * PoolHealthHandler never waits on the map.
 */
#include "device_health.h"

#include <atomic>
#include <cwchar>
#include <map>
#include <string>

#include "document_cache.h"
#include "session_pool.h"

namespace {

std::atomic<uint64_t> s_connects{0};
std::atomic<uint64_t> s_connectFailures{0};
Mutex s_failuresLock;
std::map<std::wstring, std::wstring> s_lastFailure;  // "address:port" -> reason, under s_failuresLock
// Devices are named by the management server: bound what a long list of them can take.
constexpr size_t MAX_DEVICES = 4096;

std::wstring DeviceKey(const InetAddress& address, uint16_t port) {
  wchar_t text[64];
  address.toString(text);
  return std::wstring(text) + L":" + std::to_wstring(port);
}

}  // namespace

void RecordConnectAttempt(const InetAddress& address, uint16_t port, bool connected, const wchar_t* reason) {
  (connected ? s_connects : s_connectFailures).fetch_add(1, std::memory_order_relaxed);
  if (connected) return;
  LockGuard guard(s_failuresLock);
  std::wstring key = DeviceKey(address, port);
  // Once 4096 devices are stored, new devices are not recorded, but known ones still get their
  // reason updated. Only ClearDeviceHealth removes entries.
  if (s_lastFailure.size() >= MAX_DEVICES && s_lastFailure.count(key) == 0) return;
  // An absent or empty reason is stored as "connection failed", so a stored entry is never empty.
  s_lastFailure[key] = reason != nullptr && reason[0] != 0 ? reason : L"connection failed";
}

void ClearDeviceHealth() {
  s_connects = 0;
  s_connectFailures = 0;
  LockGuard guard(s_failuresLock);
  s_lastFailure.clear();
}

MetricResult PoolHealthHandler(const wchar_t*, const wchar_t* arg, wchar_t* value, ServerSession*) {
  // Only the first letter of arg selects the figure. A null or empty arg falls to the default
  // branch and the metric is unsupported.
  switch (arg != nullptr ? arg[0] : 0) {
    case L'O': IntegerToString(static_cast<uint32_t>(GetSessionPoolSize()), value); break;
    case L'I': IntegerToString(static_cast<uint32_t>(GetIdleSessionCount()), value); break;
    case L'C': IntegerToString(s_connects.load(std::memory_order_relaxed), value); break;
    case L'F': IntegerToString(s_connectFailures.load(std::memory_order_relaxed), value); break;
    case L'D': IntegerToString(static_cast<uint32_t>(GetDocumentCacheSize()), value); break;
    case L'B': IntegerToString(static_cast<uint64_t>(GetDocumentCacheBytes()), value); break;
    default: return MetricResult::Unsupported;
  }
  return MetricResult::Success;
}

MetricResult DeviceLastFailureHandler(const wchar_t* metric, const wchar_t*, wchar_t* value, ServerSession*) {
  wchar_t host[256];
  if (!AgentGetMetricArgW(metric, 1, host, 256) || host[0] == 0) {
    AgentSetResultReason(L"argument must be host[:port]");
    return MetricResult::Unsupported;
  }
  uint16_t port = 830;
  if (wchar_t* colon = wcschr(host, L':'); colon != nullptr && wcschr(colon + 1, L':') == nullptr) {
    *colon = 0;
    port = static_cast<uint16_t>(wcstoul(colon + 1, nullptr, 10));
  }
  InetAddress address = InetAddress::resolveHostName(host);
  if (!address.isValid()) {
    AgentSetResultReason(L"cannot resolve %s", host);
    return MetricResult::NoSuchInstance;
  }
  LockGuard guard(s_failuresLock);
  auto it = s_lastFailure.find(DeviceKey(address, port));
  // Successful connects never remove an entry, so this branch means no failure was recorded since
  // the last clear, or the map was already full when the device first failed.
  if (it == s_lastFailure.end()) {
    AgentSetResultReason(L"no failed connect to %s:%u", host, static_cast<unsigned>(port));
    return MetricResult::Error;
  }
  // The reason is copied while the lock is held, and one longer than MAX_RESULT_LENGTH is cut.
  wcslcpy(value, it->second.c_str(), MAX_RESULT_LENGTH);
  return MetricResult::Success;
}
