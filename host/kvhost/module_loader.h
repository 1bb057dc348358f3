// Loading agent modules (.kvx): dlopen, KvSubAgentRegister, init; shutdown and unload.
#pragma once

#include <string>
#include <vector>

#include "kv_agent.h"

class Config;

struct LoadedModule {
  std::string path;
  void* handle = nullptr;
  ModuleRegistration* record = nullptr;
};

class ModuleLoader {
public:
  explicit ModuleLoader(std::vector<std::string> searchDirs) : m_searchDirs(std::move(searchDirs)) {}
  ~ModuleLoader() { unloadAll(); }

  // Loads and initialises one module. On failure the module is unloaded, an error is logged
  // (naming the line of [Agent] Module and the cause: the folders searched and the likely
  // intended module, or why the file cannot be loaded) and false returned; modules loaded
  // before stay.
  bool load(const std::string& name, Config* config);
  // Calls every module's shutdown in reverse order of loading.
  void shutdownAll();
  void unloadAll();

  const std::vector<LoadedModule>& modules() const { return m_modules; }
  // Modules that could not be loaded or initialised: their registered name when the record was
  // reached, else the file name without its extension ("prometheus" for "prometheus.kvx"). Their
  // configuration sections are theirs, not strays.
  const std::vector<std::wstring>& failedModules() const { return m_failed; }

private:
  void recordFailure(const std::string& name, const ModuleRegistration* record);

  std::vector<std::string> m_searchDirs;
  std::vector<LoadedModule> m_modules;
  std::vector<std::wstring> m_failed;
  bool m_shutDown = false;
};
