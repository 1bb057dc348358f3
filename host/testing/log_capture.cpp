#include "log_capture.h"

#include <cstdlib>

#include "kv_log.h"
#include "kv_strings.h"

namespace kvtest {

LogCapture::LogCapture(const wchar_t* tag, LineStyle style, int debugLevel) : m_tag(tag), m_style(style) {
  kvlog_set_debug_level_tag(tag, debugLevel);
  kvlog_set_stderr(getenv("KV_TEST_LOG") != nullptr);
  m_sink = kvlog_add_sink([this](int severity, int level, const wchar_t* from, const wchar_t* text) {
    if (m_tag != from) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back({severity, level, text});
  });
}

LogCapture::~LogCapture() {
  kvlog_remove_sink(m_sink);
  kvlog_set_debug_level_tag(m_tag.c_str(), -1);
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries;
}

std::wstring LogCapture::format(const Entry& e) const {
  if (m_style == LineStyle::Level) return std::to_wstring(e.level) + L": " + e.text;
  switch (e.severity) {
    case KVLOG_ERROR: return L"E " + e.text;
    case KVLOG_WARNING: return L"W " + e.text;
    case KVLOG_INFO: return L"I " + e.text;
    default: return L"D" + std::to_wstring(e.level) + L" " + e.text;
  }
}

std::vector<std::wstring> LogCapture::lines() const {
  std::vector<std::wstring> out;
  for (const Entry& e : entries()) out.push_back(format(e));
  return out;
}

int LogCapture::countLines(const std::wstring& line) const {
  int n = 0;
  for (const std::wstring& l : lines())
    if (l == line) n++;
  return n;
}

bool LogCapture::hasLinePrefix(const std::wstring& prefix) const {
  for (const std::wstring& l : lines())
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

int LogCapture::count(const std::wstring& text, int severity, int level) const {
  int n = 0;
  for (const Entry& e : entries())
    if (e.text == text && (severity < 0 || e.severity == severity) && (level < 0 || e.level == level)) n++;
  return n;
}

int LogCapture::countContaining(const std::wstring& part) const {
  int n = 0;
  for (const Entry& e : entries())
    if (e.text.find(part) != std::wstring::npos) n++;
  return n;
}

std::string LogCapture::dump() const {
  std::string out;
  for (const std::wstring& l : lines()) {
    char* utf8 = UTF8StringFromWideString(l.c_str());
    out += utf8 != nullptr ? utf8 : "?";
    out += "\n";
    free(utf8);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_entries.clear();
}

}  // namespace kvtest
