#include "gps_fixture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

GpsModule::GpsModule() {
  kvlog_set_stderr(false);
  kvlog_set_debug_level_tag(L"gps", 9);
  m_sink = kvlog_add_sink([this](int severity, int level, const wchar_t* tag, const wchar_t* text) {
    if (wcscmp(tag, L"gps") != 0) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_logs.push_back({severity, level, text});
  });
}

GpsModule::~GpsModule() {
  stop();
  if (m_handle != nullptr) dlclose(m_handle);
  kvlog_remove_sink(m_sink);
  kvlog_set_debug_level_tag(L"gps", -1);
}

bool GpsModule::start(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  const char* binDir = getenv("KV_BIN_DIR");
  std::string path = std::string(binDir != nullptr ? binDir : ".") + "/gps.kvx";
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) return false;
  auto reg = reinterpret_cast<KvSubAgentRegisterFunc>(dlsym(m_handle, "KvSubAgentRegister"));
  ModuleRegistration* record = nullptr;
  if (reg == nullptr || !reg(&record, &m_config) || record == nullptr) return false;
  m_record = record;
  for (const auto& v : values) m_config.setValue(v.first.c_str(), v.second.c_str());
  m_running = m_record->init(&m_config);
  return m_running;
}

void GpsModule::stop() {
  if (!m_running) return;
  // The reader thread ends on the agent's shutdown signal only.
  AgentSignalShutdown();
  m_record->shutdown();
  AgentResetShutdown();
  m_running = false;
}

MetricResult GpsModule::get(const std::wstring& name, std::wstring* value) const {
  for (uint64_t i = 0; i < m_record->numMetrics; i++) {
    const MetricDefinition& m = m_record->metrics[i];
    if (name == m.name) {
      wchar_t buffer[MAX_RESULT_LENGTH];
      wcscpy(buffer, L"(untouched)");
      MetricResult rc = m.handler(name.c_str(), m.arg, buffer, nullptr);
      *value = buffer;
      return rc;
    }
  }
  return MetricResult::Unsupported;
}

std::wstring GpsModule::value(const std::wstring& name) const {
  std::wstring v;
  return get(name, &v) == MetricResult::Success ? v : L"";
}

std::vector<LogLine> GpsModule::logs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_logs;
}

int GpsModule::countLog(const std::wstring& text) const {
  std::lock_guard<std::mutex> lock(m_lock);
  int n = 0;
  for (const auto& l : m_logs) n += l.text == text ? 1 : 0;
  return n;
}

bool GpsModule::hasLog(int severity, int level, const std::wstring& text) const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& l : m_logs) {
    if (l.severity == severity && l.level == level && l.text == text) return true;
  }
  return false;
}
