// Helpers shared by the weather module's tests: log capture, fixtures, a settable clock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kavori.h"

// Collects every message of tag "weather" while it lives; raises the debug level to 9.
class LogCapture {
public:
  struct Entry {
    int severity;  // KVLOG_ERROR, KVLOG_WARNING, KVLOG_INFO or KVLOG_DEBUG
    int level;     // debug level; 0 for severity messages
    std::wstring text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  // Number of messages with exactly this text (and, when given, this severity and level).
  int count(const std::wstring& text, int severity = -1, int level = -1) const;
  bool has(const std::wstring& text, int severity = -1, int level = -1) const { return count(text, severity, level) > 0; }
  // Messages containing `part`.
  int countContaining(const std::wstring& part) const;
  void clear();

private:
  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;
  int m_sink;
};

// Contents of modules/weather/tests/fixtures/<name>; fails the test when missing.
std::string ReadFixture(const std::string& name);

// A clock that tests set by hand (installed with SetWeatherClock).
struct ManualClock {
  static std::atomic<int64_t> now;
  static int64_t read() { return now.load(); }
  ManualClock(int64_t start);
  ~ManualClock();
};

// 2024-06-01T00:00:00Z, the day of the fixtures.
constexpr int64_t FIXTURE_DAY = 1717200000;
