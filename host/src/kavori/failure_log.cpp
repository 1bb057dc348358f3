/*
 * Reports a run of failures once: failure warns only when the state was not already failing and
 * sends repeats to debug output at repeatLevel; success logs info only when it ends a failing run.
 */
#include "kv_failure_log.h"

#include <cstdarg>

#include "kv_log.h"

void FailureLog::failure(const wchar_t* tag, int repeatLevel, const wchar_t* format, ...) {
  const bool first = m_state.exchange(kFailing, std::memory_order_relaxed) != kFailing;
  va_list args;
  va_start(args, format);
  if (first)
    kvlog_write_tag2(KVLOG_WARNING, tag, format, args);
  else
    kvlog_debug_tag2(tag, repeatLevel, format, args);
  va_end(args);
}

void FailureLog::success(const wchar_t* tag, const wchar_t* format, ...) {
  if (m_state.exchange(kWorking, std::memory_order_relaxed) != kFailing) return;
  va_list args;
  va_start(args, format);
  kvlog_write_tag2(KVLOG_INFO, tag, format, args);
  va_end(args);
}
