// Collects the log messages of one tag while alive, for tests that check what a component
// logged. Thread-safe: modules log from their own threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

// How lines() spells a message.
enum class LineStyle {
  Level,     // "9: text"; severity messages have level 0
  Severity,  // "E text", "W text", "I text" for severity messages, "D9 text" for debug ones
};

class LogCapture {
public:
  struct Entry {
    int severity;  // KVLOG_ERROR, KVLOG_WARNING, KVLOG_INFO or KVLOG_DEBUG
    int level;     // debug level; 0 for severity messages
    std::wstring text;
  };

  // Raises the tag's debug level to `debugLevel` and keeps messages off stderr (unless the
  // environment has KV_TEST_LOG); the destructor gives the tag back the global level.
  explicit LogCapture(const wchar_t* tag, LineStyle style = LineStyle::Level, int debugLevel = 9);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  // Messages as spelled by the style given at construction.
  std::vector<std::wstring> lines() const;
  bool hasLine(const std::wstring& line) const { return countLines(line) > 0; }
  int countLines(const std::wstring& line) const;
  bool hasLinePrefix(const std::wstring& prefix) const;

  // Messages with exactly this text (and, when given, this severity and level).
  int count(const std::wstring& text, int severity = -1, int level = -1) const;
  bool has(const std::wstring& text, int severity = -1, int level = -1) const {
    return count(text, severity, level) > 0;
  }
  // Messages whose text contains `part`.
  int countContaining(const std::wstring& part) const;

  // All lines, UTF-8, one per line: for failure messages.
  std::string dump() const;
  void clear();

private:
  std::wstring format(const Entry& e) const;

  std::wstring m_tag;
  LineStyle m_style;
  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;
  int m_sink;
};

}  // namespace kvtest
