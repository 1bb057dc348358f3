// ConfigEntry: one node of the configuration tree (values in file order, children by name).
#include <cwctype>

#include <string>

#include "config_path.h"
#include "kv_config.h"
#include "kv_log.h"

namespace {
wint_t Fold(wchar_t c) { return towlower(static_cast<wint_t>(c)); }

// Up to this many children are searched one by one; beyond it the index is used.
constexpr size_t kLinearSearchLimit = 8;

// The key of a name in the index: folded as kv_wcsicmp compares.
std::wstring FoldedName(const wchar_t* name) {
  std::wstring folded;
  for (const wchar_t* p = name; *p != 0; p++) folded.push_back(static_cast<wchar_t>(FoldCase(*p)));
  return folded;
}

// Case-insensitive match with "*" (any run) and "?" (any one character).
bool MatchMask(const wchar_t* mask, const wchar_t* text) {
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*text != 0) {
    if (*mask == L'*') {
      star = mask++;
      resume = text;
      continue;
    }
    if (*mask != 0 && (*mask == L'?' || Fold(*mask) == Fold(*text))) {
      mask++;
      text++;
      continue;
    }
    if (star == nullptr) return false;
    mask = star + 1;
    text = ++resume;
  }
  while (*mask == L'*') mask++;
  return *mask == 0;
}
}  // namespace

std::vector<std::wstring> SplitConfigPath(const wchar_t* path) {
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

const wchar_t* ConfigEntry::getValue(int index) const {
  return (index >= 0 && index < getValueCount()) ? m_values[static_cast<size_t>(index)].text.c_str() : nullptr;
}

int ConfigEntry::getValueLine(int index) const {
  return (index >= 0 && index < getValueCount()) ? m_values[static_cast<size_t>(index)].line : 0;
}

bool ConfigEntry::isValueCutAtComment(int index) const {
  return index >= 0 && index < getValueCount() && m_values[static_cast<size_t>(index)].cutAtComment;
}

std::wstring ConfigEntry::getPath() const {
  if (m_parent == nullptr) return L"";
  std::wstring parent = m_parent->getPath();
  return parent.empty() ? m_name : parent + L"/" + m_name;
}

ConfigEntry* ConfigEntry::findEntry(const wchar_t* name) const {
  if (name == nullptr) return nullptr;
  if (m_children.size() > kLinearSearchLimit) {
    auto it = m_childIndex.find(FoldedName(name));
    return it != m_childIndex.end() ? it->second : nullptr;
  }
  for (const auto& child : m_children)
    if (kv_wcsicmp(child->getName(), name) == 0) return child.get();
  return nullptr;
}

ConfigEntry* ConfigEntry::findPath(const wchar_t* path) const {
  const ConfigEntry* e = this;
  for (const auto& part : SplitConfigPath(path)) {
    e = e->findEntry(part.c_str());
    if (e == nullptr) return nullptr;
  }
  return const_cast<ConfigEntry*>(e);
}

ConfigEntry* ConfigEntry::createEntry(const wchar_t* name) {
  ConfigEntry* e = findEntry(name);
  if (e != nullptr) return e;
  m_children.push_back(std::make_unique<ConfigEntry>(name, this));
  e = m_children.back().get();
  if (m_children.size() > kLinearSearchLimit) {
    if (m_childIndex.empty()) {
      for (const auto& child : m_children) m_childIndex.emplace(FoldedName(child->getName()), child.get());
    } else {
      m_childIndex.emplace(FoldedName(name), e);
    }
  }
  return e;
}

ObjectArray<ConfigEntry>* ConfigEntry::getSubEntries(const wchar_t* mask) const {
  auto* result = new ObjectArray<ConfigEntry>(static_cast<int>(m_children.size()), 16, Ownership::False);
  for (const auto& child : m_children)
    if (mask == nullptr || MatchMask(mask, child->getName())) result->add(child.get());
  return result;
}

const wchar_t* ConfigEntry::getSubEntryValue(const wchar_t* name, int index, const wchar_t* defaultValue) const {
  ConfigEntry* e = findPath(name);
  const wchar_t* v = e != nullptr ? e->getValue(index) : nullptr;
  return v != nullptr ? v : defaultValue;
}

// A value that is there but does not convert falls back to the default, as every reader of
// the configuration expects; the warning keeps that from happening without a word.
void ConfigEntry::warnUnconvertible(int index, const wchar_t* used) const {
  WarnInvalidConfigValue(L"config", *this, index, used);
}

void WarnInvalidConfigValue(const wchar_t* tag, const ConfigEntry& entry, int index, const wchar_t* used, bool secret) {
  if (secret) {
    kvlog_write_tag(KVLOG_WARNING, tag, L"Invalid value for %s (line %d); using %s", entry.getPath().c_str(),
                    entry.getValueLine(index), used);
    return;
  }
  kvlog_write_tag(KVLOG_WARNING, tag, L"Invalid value \"%s\" for %s (line %d); using %s", entry.getValue(index),
                  entry.getPath().c_str(), entry.getValueLine(index), used);
}

int32_t ConfigEntry::getValueAsInt(int index, int32_t defaultValue) const {
  const wchar_t* text = getValue(index);
  int64_t v;
  if (text == nullptr) return defaultValue;
  if (ParseIntegerText(text, &v) && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  warnUnconvertible(index, std::to_wstring(defaultValue).c_str());
  return defaultValue;
}

uint32_t ConfigEntry::getValueAsUInt(int index, uint32_t defaultValue) const {
  const wchar_t* text = getValue(index);
  uint64_t v;
  if (text == nullptr) return defaultValue;
  if (ParseUnsignedText(text, &v) && v <= UINT32_MAX) return static_cast<uint32_t>(v);
  warnUnconvertible(index, std::to_wstring(defaultValue).c_str());
  return defaultValue;
}

int64_t ConfigEntry::getValueAsInt64(int index, int64_t defaultValue) const {
  const wchar_t* text = getValue(index);
  int64_t v;
  if (text == nullptr) return defaultValue;
  if (ParseIntegerText(text, &v)) return v;
  warnUnconvertible(index, std::to_wstring(defaultValue).c_str());
  return defaultValue;
}

uint64_t ConfigEntry::getValueAsUInt64(int index, uint64_t defaultValue) const {
  const wchar_t* text = getValue(index);
  uint64_t v;
  if (text == nullptr) return defaultValue;
  if (ParseUnsignedText(text, &v)) return v;
  warnUnconvertible(index, std::to_wstring(defaultValue).c_str());
  return defaultValue;
}

bool ConfigEntry::getValueAsBoolean(int index, bool defaultValue) const {
  const wchar_t* text = getValue(index);
  bool v;
  if (text == nullptr) return defaultValue;
  if (ParseBooleanText(text, &v)) return v;
  warnUnconvertible(index, defaultValue ? L"yes" : L"no");
  return defaultValue;
}

namespace {
const ConfigEntry kAbsent(L"", nullptr);
}

int32_t ConfigEntry::getSubEntryValueAsInt(const wchar_t* name, int index, int32_t defaultValue) const {
  const ConfigEntry* e = findPath(name);
  return (e != nullptr ? e : &kAbsent)->getValueAsInt(index, defaultValue);
}

uint32_t ConfigEntry::getSubEntryValueAsUInt(const wchar_t* name, int index, uint32_t defaultValue) const {
  const ConfigEntry* e = findPath(name);
  return (e != nullptr ? e : &kAbsent)->getValueAsUInt(index, defaultValue);
}

int64_t ConfigEntry::getSubEntryValueAsInt64(const wchar_t* name, int index, int64_t defaultValue) const {
  const ConfigEntry* e = findPath(name);
  return (e != nullptr ? e : &kAbsent)->getValueAsInt64(index, defaultValue);
}

uint64_t ConfigEntry::getSubEntryValueAsUInt64(const wchar_t* name, int index, uint64_t defaultValue) const {
  const ConfigEntry* e = findPath(name);
  return (e != nullptr ? e : &kAbsent)->getValueAsUInt64(index, defaultValue);
}

bool ConfigEntry::getSubEntryValueAsBoolean(const wchar_t* name, int index, bool defaultValue) const {
  const ConfigEntry* e = findPath(name);
  return (e != nullptr ? e : &kAbsent)->getValueAsBoolean(index, defaultValue);
}
