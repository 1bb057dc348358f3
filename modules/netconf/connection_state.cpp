// Connection states of devices, kept only while a device fails.
#include "connection_state.h"

#include <map>

#include "netconf_module.h"

namespace {

// Far more devices than one agent watches; beyond it one remembered device is forgotten, so a
// stream of made-up host names cannot grow the map without bound (a forgotten device that still
// fails is warned about again).
constexpr size_t kMaxFailingDevices = 4096;

Mutex s_lock;
std::map<std::wstring, std::wstring> s_failing;  // device -> the last failure reason

}  // namespace

void ReportConnectionOutcome(const std::wstring& device, const std::wstring& failure) {
  LockGuard guard(s_lock);
  auto it = s_failing.find(device);
  if (failure.empty()) {
    if (it == s_failing.end()) return;
    kvlog_write_tag(KVLOG_INFO, NETCONF_DEBUG_TAG, L"NETCONF session with %s established again (failed before: %s)",
                    device.c_str(), it->second.c_str());
    s_failing.erase(it);
    return;
  }
  if (it != s_failing.end() && it->second == failure) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"Cannot establish NETCONF session with %s: %s", device.c_str(),
                    failure.c_str());
    return;
  }
  kvlog_write_tag(KVLOG_WARNING, NETCONF_DEBUG_TAG, L"Cannot establish NETCONF session with %s: %s", device.c_str(),
                  failure.c_str());
  if (it == s_failing.end() && s_failing.size() >= kMaxFailingDevices) s_failing.erase(s_failing.begin());
  s_failing[device] = failure;
}

void ClearConnectionStates() {
  LockGuard guard(s_lock);
  s_failing.clear();
}
