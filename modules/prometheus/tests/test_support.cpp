#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <snappy.h>

#include "prometheus.h"

LogCapture::LogCapture(int debugLevel) {
  kvlog_set_stderr(false);
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, debugLevel);
  m_sink = kvlog_add_sink([this](int severity, int level, const wchar_t* tag, const wchar_t* text) {
    if (wcscmp(tag, PROMETHEUS_DEBUG_TAG) != 0)
      return;
    std::wstring line;
    switch (severity) {
      case KVLOG_ERROR: line = L"E "; break;
      case KVLOG_WARNING: line = L"W "; break;
      case KVLOG_INFO: line = L"I "; break;
      default: line = L"D" + std::to_wstring(level) + L" "; break;
    }
    line += text;
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(line);
  });
}

LogCapture::~LogCapture() {
  kvlog_remove_sink(m_sink);
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, -1);
}

std::vector<std::wstring> LogCapture::lines() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lines;
}

bool LogCapture::contains(const std::wstring& line) const {
  std::lock_guard<std::mutex> g(m_lock);
  for (const auto& l : m_lines)
    if (l == line)
      return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_lines.clear();
}

PushCapture::PushCapture() {
  AgentSetPushSink([this](const wchar_t* name, const wchar_t* text, const double* number) {
    std::lock_guard<std::mutex> g(m_lock);
    m_pushes.push_back(Push{name, text != nullptr ? text : L"", number != nullptr, number != nullptr ? *number : 0});
  });
}

PushCapture::~PushCapture() {
  AgentSetPushSink(nullptr);
}

std::vector<Push> PushCapture::pushes() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_pushes;
}

prometheus::TimeSeries* AddSeries(prometheus::WriteRequest* request,
                                  const std::vector<std::pair<std::string, std::string>>& labels,
                                  const std::vector<double>& values) {
  prometheus::TimeSeries* series = request->add_timeseries();
  for (const auto& l : labels) {
    prometheus::Label* label = series->add_labels();
    label->set_name(l.first);
    label->set_value(l.second);
  }
  int64_t ts = 1700000000000;
  for (double v : values) {
    prometheus::Sample* s = series->add_samples();
    s->set_value(v);
    s->set_timestamp(ts++);
  }
  return series;
}

std::string Compress(const std::string& raw) {
  std::string out;
  snappy::Compress(raw.data(), raw.size(), &out);
  return out;
}

std::string MakeBody(const prometheus::WriteRequest& request) {
  return Compress(request.SerializeAsString());
}

bool InitFromText(const std::string& text) {
  Config config;
  std::string error;
  EXPECT_TRUE(config.loadText(text.c_str(), &error)) << error;
  return PrometheusInit(&config);
}

void LoadMappingsFromText(const std::string& text) {
  Config config;
  std::string error;
  EXPECT_TRUE(config.loadText(text.c_str(), &error)) << error;
  LoadMetricMappings(&config);
}

uint16_t FreePort(bool ipv6) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  SockAddrBuffer sa;
  InetAddress::parse(ipv6 ? L"::1" : L"127.0.0.1").fillSockAddr(&sa, 0);
  socklen_t len = ipv6 ? sizeof(sa.sa6) : sizeof(sa.sa4);
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, &sa.sa, len) == 0 && getsockname(fd, &sa.sa, &len) == 0)
    port = ntohs(ipv6 ? sa.sa6.sin6_port : sa.sa4.sin_port);
  if (fd >= 0)
    close(fd);
  return port;
}
