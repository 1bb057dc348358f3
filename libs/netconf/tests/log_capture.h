// Collects the library's debug lines (tag "netconf") while a test runs.
#pragma once

#include <string>
#include <vector>

#include "kv_log.h"

// Records each debug line tagged "netconf" as "LEVEL: text" while an instance lives: construction
// sets that tag's level to 9 and adds a sink filtering on the tag, and destruction removes the
// sink and sets the level to -1. Copying is deleted because the sink captures this.
class NetconfLogCapture {
public:
  NetconfLogCapture() {
    kvlog_set_debug_level_tag(L"netconf", 9);
    m_sink = kvlog_add_sink([this](int, int level, const wchar_t* tag, const wchar_t* text) {
      if (std::wstring(tag) == L"netconf") m_lines.push_back(std::to_wstring(level) + L": " + text);
    });
  }
  ~NetconfLogCapture() {
    kvlog_remove_sink(m_sink);
    kvlog_set_debug_level_tag(L"netconf", -1);
  }
  NetconfLogCapture(const NetconfLogCapture&) = delete;
  NetconfLogCapture& operator=(const NetconfLogCapture&) = delete;

  // Lines as "LEVEL: text".
  const std::vector<std::wstring>& lines() const { return m_lines; }
  void clear() { m_lines.clear(); }

private:
  int m_sink;
  std::vector<std::wstring> m_lines;
};
