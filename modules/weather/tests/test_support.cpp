#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "weather_clock.h"

LogCapture::LogCapture() {
  kvlog_set_debug_level(9);
  kvlog_set_stderr(false);
  m_sink = kvlog_add_sink([this](int severity, int level, const wchar_t* tag, const wchar_t* text) {
    if (wcscmp(tag, L"weather") != 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back({severity, level, text});
  });
}

LogCapture::~LogCapture() { kvlog_remove_sink(m_sink); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries;
}

int LogCapture::count(const std::wstring& text, int severity, int level) const {
  std::lock_guard<std::mutex> guard(m_lock);
  int n = 0;
  for (const Entry& e : m_entries)
    if (e.text == text && (severity < 0 || e.severity == severity) && (level < 0 || e.level == level)) n++;
  return n;
}

int LogCapture::countContaining(const std::wstring& part) const {
  std::lock_guard<std::mutex> guard(m_lock);
  int n = 0;
  for (const Entry& e : m_entries)
    if (e.text.find(part) != std::wstring::npos) n++;
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_entries.clear();
}

std::string ReadFixture(const std::string& name) {
  const char* root = getenv("KV_SOURCE_ROOT");
  std::string path = std::string(root != nullptr ? root : KV_WEATHER_SOURCE_ROOT) + "/modules/weather/tests/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::atomic<int64_t> ManualClock::now{0};

ManualClock::ManualClock(int64_t start) {
  now = start;
  SetWeatherClock(&ManualClock::read);
}

ManualClock::~ManualClock() { SetWeatherClock(nullptr); }
