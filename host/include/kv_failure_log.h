// FailureLog: how a module logs the health of one thing it reaches again and again (a device,
// a location, a scrape target), so that an operator sees every change and no flood:
//   - the first failure, and the first after a success: severity warning, with its reason;
//   - further failures in a row: debug level `repeatLevel`;
//   - the first success after failures: severity information ("recovered");
//   - further successes: nothing.
// One FailureLog per thing, kept as long as the thing. Any thread; the state is one atomic,
// so concurrent attempts each log at the level their transition asks for.
#pragma once

#include <atomic>

class FailureLog {
public:
  // A failed attempt; the message follows the wide format convention of kv_log.h.
  void failure(const wchar_t* tag, int repeatLevel, const wchar_t* format, ...);
  // A successful attempt; the message is written only when it ends a run of failures.
  void success(const wchar_t* tag, const wchar_t* format, ...);
  bool failing() const { return m_state.load(std::memory_order_relaxed) == kFailing; }

private:
  static constexpr int kUnknown = 0;
  static constexpr int kWorking = 1;
  static constexpr int kFailing = 2;
  std::atomic<int> m_state{kUnknown};
};
