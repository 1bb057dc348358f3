// Config: the configuration tree and its path-based accessors.
#include "kv_config.h"

namespace {
// Path components without empty ones, so "/A/B", "A/B" and "A//B/" are the same path.
std::vector<std::wstring> SplitPath(const wchar_t* path) {
  std::vector<std::wstring> parts;
  if (path == nullptr) return parts;
  std::wstring current;
  for (const wchar_t* p = path;; p++) {
    if (*p == L'/' || *p == 0) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
      if (*p == 0) break;
    } else {
      current.push_back(*p);
    }
  }
  return parts;
}
}  // namespace

Config::Config() : m_root(std::make_unique<ConfigEntry>(L"", nullptr)) {}
Config::~Config() = default;

ConfigEntry* Config::getEntry(const wchar_t* path) const {
  ConfigEntry* e = m_root.get();
  for (const auto& part : SplitPath(path)) {
    e = e->findEntry(part.c_str());
    if (e == nullptr) return nullptr;
  }
  return e;
}

ConfigEntry* Config::createEntry(const wchar_t* path) {
  ConfigEntry* e = m_root.get();
  for (const auto& part : SplitPath(path)) e = e->createEntry(part.c_str());
  return e;
}

void Config::setValue(const wchar_t* path, const wchar_t* value) {
  createEntry(path)->addValue(value != nullptr ? value : L"");
}

const wchar_t* Config::getValue(const wchar_t* path, const wchar_t* defaultValue, int index) const {
  ConfigEntry* e = getEntry(path);
  const wchar_t* v = e != nullptr ? e->getValue(index) : nullptr;
  return v != nullptr ? v : defaultValue;
}

namespace {
const ConfigEntry kAbsent(L"", nullptr);
}

int32_t Config::getValueAsInt(const wchar_t* path, int32_t defaultValue, int index) const {
  const ConfigEntry* e = getEntry(path);
  return (e != nullptr ? e : &kAbsent)->getValueAsInt(index, defaultValue);
}

uint32_t Config::getValueAsUInt(const wchar_t* path, uint32_t defaultValue, int index) const {
  const ConfigEntry* e = getEntry(path);
  return (e != nullptr ? e : &kAbsent)->getValueAsUInt(index, defaultValue);
}

int64_t Config::getValueAsInt64(const wchar_t* path, int64_t defaultValue, int index) const {
  const ConfigEntry* e = getEntry(path);
  return (e != nullptr ? e : &kAbsent)->getValueAsInt64(index, defaultValue);
}

uint64_t Config::getValueAsUInt64(const wchar_t* path, uint64_t defaultValue, int index) const {
  const ConfigEntry* e = getEntry(path);
  return (e != nullptr ? e : &kAbsent)->getValueAsUInt64(index, defaultValue);
}

bool Config::getValueAsBoolean(const wchar_t* path, bool defaultValue, int index) const {
  const ConfigEntry* e = getEntry(path);
  return (e != nullptr ? e : &kAbsent)->getValueAsBoolean(index, defaultValue);
}

ObjectArray<ConfigEntry>* Config::getSubEntries(const wchar_t* path, const wchar_t* mask) const {
  ConfigEntry* e = getEntry(path);
  return e != nullptr ? e->getSubEntries(mask) : nullptr;
}
