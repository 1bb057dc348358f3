// A module in the test's process on kvhost's loader and dispatcher (see in_process_module.h).
#include "in_process_module.h"

#include <cstdlib>

#include "metric_dispatch.h"
#include "module_loader.h"

namespace kvtest {

namespace {
std::string BinDir() {
  const char* dir = getenv("KV_BIN_DIR");
  return dir != nullptr ? dir : ".";
}
}  // namespace

InProcessModule::InProcessModule(const std::string& file, const wchar_t* logTag, LineStyle style)
    : m_file(file),
      m_log(std::make_unique<LogCapture>(logTag, style)),
      m_pushes(std::make_unique<PushCapture>()),
      m_loader(std::make_unique<ModuleLoader>(std::vector<std::string>{BinDir()})),
      m_dispatcher(std::make_unique<MetricDispatcher>(*m_loader, nullptr)) {}

InProcessModule::~InProcessModule() {
  stop();
  m_dispatcher.reset();
  m_loader.reset();  // unloads the module before the captures go
}

bool InProcessModule::start() {
  m_running = m_loader->load(m_file, &m_config);
  return m_running;
}

bool InProcessModule::startWithText(const std::string& configText) {
  std::string error;
  if (!m_config.loadText(configText.c_str(), &error)) return false;
  return start();
}

void InProcessModule::stop() {
  if (!m_running) return;
  // Module threads such as the GPS reader end on the agent's shutdown signal, as in kvhost.
  AgentSignalShutdown();
  m_loader->shutdownAll();
  AgentResetShutdown();
  m_running = false;
}

const ModuleRegistration* InProcessModule::record() const {
  return m_loader->modules().empty() ? nullptr : m_loader->modules().back().record;
}

MetricResult InProcessModule::metric(const std::wstring& name, std::wstring* value, std::wstring* reason) const {
  std::wstring ignored;
  return m_dispatcher->getMetric(name.c_str(), value != nullptr ? value : &ignored, reason);
}

MetricResult InProcessModule::list(const std::wstring& name, StringList* values, std::wstring* reason) const {
  return m_dispatcher->getList(name.c_str(), values, reason);
}

MetricResult InProcessModule::table(const std::wstring& name, Table* table, std::wstring* reason) const {
  return m_dispatcher->getTable(name.c_str(), table, reason);
}

bool InProcessModule::command(uint32_t code, KVCPMessage* request, KVCPMessage* response) const {
  return m_dispatcher->executeCommand(code, request, response);
}

}  // namespace kvtest
