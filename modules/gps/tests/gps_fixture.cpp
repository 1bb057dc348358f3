#include "gps_fixture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <filesystem>

PtyReceiver::PtyReceiver(const std::string& linkPath) : m_link(linkPath) {}

PtyReceiver::~PtyReceiver() { unplug(); }

bool PtyReceiver::plugIn() {
  unplug();
  char name[256];
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return false;
  // Raw on both sides: the receiver's bytes must reach the module unchanged even before the
  // module has set the port up itself. The test keeps its slave descriptor so that bytes
  // written before the module opens the port are not lost.
  struct termios tio;
  tcgetattr(m_slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(m_slave, TCSANOW, &tio);
  std::string temp = m_link + ".new";
  unlink(temp.c_str());
  if (symlink(name, temp.c_str()) != 0) return false;
  return rename(temp.c_str(), m_link.c_str()) == 0;
}

void PtyReceiver::unplug() {
  unlink(m_link.c_str());
  if (m_master != -1) close(m_master);
  if (m_slave != -1) close(m_slave);
  m_master = m_slave = -1;
}

bool PtyReceiver::write(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(m_master, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

GpsModule::GpsModule() : m_module("gps.kvx", L"gps") {}

GpsModule::~GpsModule() { stop(); }

bool GpsModule::start(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  for (const auto& v : values) m_module.config().setValue(v.first.c_str(), v.second.c_str());
  return m_module.start();
}

// The reader thread ends on the agent's shutdown signal only; InProcessModule gives it.
void GpsModule::stop() { m_module.stop(); }

MetricResult GpsModule::get(const std::wstring& name, std::wstring* value) const {
  return m_module.metric(name, value);
}

std::wstring GpsModule::value(const std::wstring& name) const {
  std::wstring v;
  return get(name, &v) == MetricResult::Success ? v : L"";
}

std::vector<LogLine> GpsModule::logs() const {
  std::vector<LogLine> lines;
  for (const auto& e : m_module.log().entries()) lines.push_back({e.severity, e.level, e.text});
  return lines;
}

int GpsModule::countLog(const std::wstring& text) const { return m_module.log().count(text); }

bool GpsModule::hasLog(int severity, int level, const std::wstring& text) const {
  return m_module.log().has(text, severity, level);
}
