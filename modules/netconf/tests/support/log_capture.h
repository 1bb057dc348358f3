// Collects the module's debug lines (tag "netconf") while a test runs. Thread-safe.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "kv_log.h"

class LogCapture {
public:
  // Debug level 9 on the netconf tag lets every module line reach the sink. Lines are echoed to
  // stderr only when KV_TEST_LOG is set. The sink lambda captures this, so a copy would leave the
  // sink writing into the original object; that is why copying is deleted.
  LogCapture() {
    kvlog_set_debug_level_tag(L"netconf", 9);
    kvlog_set_stderr(getenv("KV_TEST_LOG") != nullptr);
    m_sink = kvlog_add_sink([this](int, int level, const wchar_t* tag, const wchar_t* text) {
      // Lines with other tags are dropped before locking, so the mutex guards only appends.
      if (std::wstring(tag) != L"netconf") return;
      std::lock_guard<std::mutex> g(m_lock);
      m_lines.push_back(std::to_wstring(level) + L": " + text);
    });
  }
  // The sink is removed first, so the lambda can no longer reach this object while it is
  // destroyed. After that the tag level is set to -1 and stderr output is turned back on.
  ~LogCapture() {
    kvlog_remove_sink(m_sink);
    kvlog_set_debug_level_tag(L"netconf", -1);
    kvlog_set_stderr(true);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as "LEVEL: text".
  std::vector<std::wstring> lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
  }
  // has and count compare whole lines including the level prefix, e.g. L"5: text".
  bool has(const std::wstring& line) const {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  int count(const std::wstring& line) const {
    auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  // Matches only at the start of a line, for checks whose text ends in a varying part.
  bool hasPrefix(const std::wstring& prefix) const {
    for (const auto& l : lines())
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  // Copies each wide character into a char one by one, so only ASCII text comes out unchanged.
  std::string dump() const {
    std::string out;
    for (const auto& l : lines()) out += std::string(l.begin(), l.end()) + "\n";
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
  }

private:
  int m_sink;
  mutable std::mutex m_lock;
  std::vector<std::wstring> m_lines;
};
