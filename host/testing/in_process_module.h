// A module loaded into the test's own process exactly as kvhost loads it (kvhost's
// ModuleLoader: dlopen, KvSubAgentRegister, init; shutdown and unload) and queried through
// kvhost's MetricDispatcher (the same name matching and result reasons), with the module's log
// tag and its pushes captured. For tests that call handlers directly or need the module's
// threads in-process; KvhostProcess runs kvhost itself.
#pragma once

#include <memory>
#include <string>

#include "kavori.h"
#include "kv_agent.h"
#include "log_capture.h"
#include "push_capture.h"

class ModuleLoader;
class MetricDispatcher;

namespace kvtest {

class InProcessModule {
public:
  // `file` is looked up beside the test programs (KV_BIN_DIR); `logTag` is the module's tag,
  // captured at debug level 9 in the given style.
  InProcessModule(const std::string& file, const wchar_t* logTag, LineStyle style = LineStyle::Level);
  ~InProcessModule();  // stop(), then unload
  InProcessModule(const InProcessModule&) = delete;
  InProcessModule& operator=(const InProcessModule&) = delete;

  // Loads and initialises the module with `config` (kept alive here); false when it cannot be
  // loaded or its init fails (it is then unloaded, as kvhost does).
  bool start();
  bool startWithText(const std::string& configText);
  Config& config() { return m_config; }
  // Signals the agent's shutdown, calls the module's shutdown, and resets the signal.
  void stop();
  bool running() const { return m_running; }
  const ModuleRegistration* record() const;  // null unless started

  // The value is written on Success only (`value` may be null).
  MetricResult metric(const std::wstring& name, std::wstring* value, std::wstring* reason = nullptr) const;
  MetricResult list(const std::wstring& name, StringList* values, std::wstring* reason = nullptr) const;
  MetricResult table(const std::wstring& name, Table* table, std::wstring* reason = nullptr) const;
  bool command(uint32_t code, KVCPMessage* request, KVCPMessage* response) const;

  const LogCapture& log() const { return *m_log; }
  const PushCapture& pushes() const { return *m_pushes; }

private:
  std::string m_file;
  Config m_config;
  std::unique_ptr<LogCapture> m_log;
  std::unique_ptr<PushCapture> m_pushes;
  std::unique_ptr<ModuleLoader> m_loader;
  std::unique_ptr<MetricDispatcher> m_dispatcher;
  bool m_running = false;
};

}  // namespace kvtest
