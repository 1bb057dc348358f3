// Reasons that handlers give for an answer other than Success. Handlers run on the thread that
// asked, so one slot per thread keeps concurrent requests apart.
#include <cstdarg>
#include <string>

#include "kv_agent.h"
#include "kv_strings.h"

namespace {
// Long enough for a cause with a host name or a path, short enough to stay a reason.
constexpr size_t kMaxReasonLength = 512;
thread_local std::wstring t_reason;
}  // namespace

void AgentSetResultReason(const wchar_t* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  t_reason = kv_vformat(format, args);
  va_end(args);
  if (t_reason.size() > kMaxReasonLength) t_reason.resize(kMaxReasonLength);
}

std::wstring AgentTakeResultReason() {
  std::wstring reason;
  reason.swap(t_reason);
  return reason;
}
