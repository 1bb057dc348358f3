/*
 * Loads module libraries into the process and keeps them until shutdown. load finds the file,
 * opens it with dlopen and calls its KvSubAgentRegister to get a registration record. It then
 * checks the record's magic and that no loaded module has the same name, and runs init. Only a
 * module that passes every step joins m_modules. Failures are logged with the module's [Agent]
 * line, and most are named in m_failed. shutdownAll runs each shutdown callback at most once, in
 * reverse order. unloadAll does that first and only then closes the libraries.
 */
#include "module_loader.h"

#include <dlfcn.h>

#include "kv_config.h"
#include "kv_log.h"
#include "kv_strings.h"
#include "module_search.h"

static const wchar_t* const LOG_TAG = L"kvhost";

// " ([Agent] Module at line N)" for the value `name` of the configuration, or nothing.
static std::string PlaceOf(const std::string& name, const Config* config) {
  ConfigEntry* e = config != nullptr ? config->getEntry(L"/Agent/Module") : nullptr;
  for (int i = 0; e != nullptr && i < e->getValueCount(); i++) {
    if (String(e->getValue(i)).toUtf8() == name && e->getValueLine(i) > 0)
      return " ([Agent] Module at line " + std::to_string(e->getValueLine(i)) + ")";
  }
  return "";
}

void ModuleLoader::recordFailure(const std::string& name, const ModuleRegistration* record) {
  if (record != nullptr) {
    m_failed.emplace_back(record->name);
    return;
  }
  // Without a record the failure is named after the file: "lib/prometheus.kvx" gives "prometheus".
  // A name such as ".kvx" keeps its dot, because only a dot past the first character is cut.
  size_t slash = name.rfind('/');
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = file.rfind('.');
  if (dot != std::string::npos && dot > 0) file.resize(dot);
  m_failed.emplace_back(String(file.c_str(), "utf-8").cstr());
}

bool ModuleLoader::load(const std::string& name, Config* config) {
  std::string path = FindModuleFile(name, m_searchDirs);
  std::string cause;
  void* handle = nullptr;
  if (path.empty())
    cause = ModuleNotFoundCause(name, m_searchDirs);
  else if ((handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) == nullptr)
    cause = dlerror();  // it names the file and what is wrong with it (a missing library, not a module)
  // A null handle covers both a file that was not found and a dlopen failure; the cause text
  // differs between them.
  if (handle == nullptr) {
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Cannot load module %hs%hs: %hs", name.c_str(),
                    PlaceOf(name, config).c_str(), cause.c_str());
    recordFailure(name, nullptr);
    return false;
  }
  auto reg = reinterpret_cast<KvSubAgentRegisterFunc>(dlsym(handle, "KvSubAgentRegister"));
  ModuleRegistration* record = nullptr;
  // A missing entry point, a false return and a null record are all reported the same way.
  if (reg == nullptr || !reg(&record, config) || record == nullptr) {
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Module %hs has no valid KvSubAgentRegister entry point", path.c_str());
    dlclose(handle);
    recordFailure(name, nullptr);
    return false;
  }
  // The magic is checked before any other field of the record is used.
  if (record->magic != KV_MODULE_MAGIC) {
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG,
                    L"Module %hs has a registration record of another interface version (magic 0x%08X)", path.c_str(),
                    record->magic);
    dlclose(handle);
    recordFailure(name, nullptr);
    return false;
  }
  // Names are compared ignoring case. A duplicate is closed but not added to m_failed, because its
  // name already belongs to a loaded module.
  for (const LoadedModule& m : m_modules) {
    if (kv_wcsicmp(m.record->name, record->name) == 0) {
      kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Module %s (%hs) is already loaded", record->name, path.c_str());
      dlclose(handle);
      return false;
    }
  }
  // init is optional. On failure the registered name is copied by recordFailure before dlclose,
  // while the record is still in memory.
  if (record->init != nullptr && !record->init(config)) {
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Initialization of module %s (%hs) failed; module unloaded", record->name,
                    path.c_str());
    recordFailure(name, record);
    dlclose(handle);
    return false;
  }
  kvlog_write_tag(KVLOG_INFO, LOG_TAG, L"Module %s version %s loaded from %hs", record->name, record->version,
                  path.c_str());
  m_modules.push_back({path, handle, record});
  return true;
}

void ModuleLoader::shutdownAll() {
  // The flag makes a later unloadAll, or the destructor, skip shutdown callbacks that have already
  // run.
  if (m_shutDown) return;
  m_shutDown = true;
  for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) {
    kvlog_debug_tag(LOG_TAG, 2, L"Shutting down module %s", it->record->name);
    if (it->record->shutdown != nullptr) it->record->shutdown();
  }
}

void ModuleLoader::unloadAll() {
  shutdownAll();
  // Libraries are closed only after every shutdown has run, and in reverse load order. Clearing
  // the list drops the records that pointed into them.
  for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) dlclose(it->handle);
  m_modules.clear();
}
