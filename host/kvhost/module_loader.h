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

private:
  std::vector<std::string> m_searchDirs;
  std::vector<LoadedModule> m_modules;
  bool m_shutDown = false;
};
