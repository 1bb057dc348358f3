// Config: the configuration tree, reached by paths from its root entry.
#include "kv_config.h"

#include "config_path.h"

Config::Config() : m_root(std::make_unique<ConfigEntry>(L"", nullptr)) {}
Config::~Config() = default;

ConfigEntry* Config::getEntry(const wchar_t* path) const { return m_root->findPath(path); }

ConfigEntry* Config::createEntry(const wchar_t* path) {
  ConfigEntry* e = m_root.get();
  for (const auto& part : SplitConfigPath(path)) e = e->createEntry(part.c_str());
  return e;
}

void Config::setValue(const wchar_t* path, const wchar_t* value) {
  createEntry(path)->addValue(value != nullptr ? value : L"");
}

ObjectArray<ConfigEntry>* Config::getSubEntries(const wchar_t* path, const wchar_t* mask) const {
  ConfigEntry* e = getEntry(path);
  return e != nullptr ? e->getSubEntries(mask) : nullptr;
}
