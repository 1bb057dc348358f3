// ConfigEntry: one node of the configuration tree (values in file order, children by name).
#include <cwctype>

#include "kv_config.h"

namespace {
wint_t Fold(wchar_t c) { return towlower(static_cast<wint_t>(c)); }

// Case-insensitive match with "*" (any run) and "?" (any one character).
bool MatchMask(const wchar_t* mask, const wchar_t* text) {
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*text != 0) {
    if (*mask == L'*') { star = mask++; resume = text; continue; }
    if (*mask != 0 && (*mask == L'?' || Fold(*mask) == Fold(*text))) { mask++; text++; continue; }
    if (star == nullptr) return false;
    mask = star + 1;
    text = ++resume;
  }
  while (*mask == L'*') mask++;
  return *mask == 0;
}
}  // namespace

const wchar_t* ConfigEntry::getValue(int index) const {
  return (index >= 0 && index < getValueCount()) ? m_values[static_cast<size_t>(index)].c_str() : nullptr;
}

ConfigEntry* ConfigEntry::findEntry(const wchar_t* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& child : m_children)
    if (kv_wcsicmp(child->getName(), name) == 0) return child.get();
  return nullptr;
}

ConfigEntry* ConfigEntry::createEntry(const wchar_t* name) {
  ConfigEntry* e = findEntry(name);
  if (e != nullptr) return e;
  m_children.push_back(std::make_unique<ConfigEntry>(name, this));
  return m_children.back().get();
}

ObjectArray<ConfigEntry>* ConfigEntry::getSubEntries(const wchar_t* mask) const {
  auto* result = new ObjectArray<ConfigEntry>(static_cast<int>(m_children.size()), 16, Ownership::False);
  for (const auto& child : m_children)
    if (mask == nullptr || MatchMask(mask, child->getName())) result->add(child.get());
  return result;
}

const wchar_t* ConfigEntry::getSubEntryValue(const wchar_t* name, int index, const wchar_t* defaultValue) const {
  ConfigEntry* e = findEntry(name);
  const wchar_t* v = e != nullptr ? e->getValue(index) : nullptr;
  return v != nullptr ? v : defaultValue;
}

int32_t ConfigEntry::getSubEntryValueAsInt(const wchar_t* name, int index, int32_t defaultValue) const {
  int64_t v;
  return ParseIntegerText(getSubEntryValue(name, index), &v) && v >= INT32_MIN && v <= INT32_MAX
             ? static_cast<int32_t>(v) : defaultValue;
}

uint32_t ConfigEntry::getSubEntryValueAsUInt(const wchar_t* name, int index, uint32_t defaultValue) const {
  uint64_t v;
  return ParseUnsignedText(getSubEntryValue(name, index), &v) && v <= UINT32_MAX
             ? static_cast<uint32_t>(v) : defaultValue;
}

int64_t ConfigEntry::getSubEntryValueAsInt64(const wchar_t* name, int index, int64_t defaultValue) const {
  int64_t v;
  return ParseIntegerText(getSubEntryValue(name, index), &v) ? v : defaultValue;
}

uint64_t ConfigEntry::getSubEntryValueAsUInt64(const wchar_t* name, int index, uint64_t defaultValue) const {
  uint64_t v;
  return ParseUnsignedText(getSubEntryValue(name, index), &v) ? v : defaultValue;
}

bool ConfigEntry::getSubEntryValueAsBoolean(const wchar_t* name, int index, bool defaultValue) const {
  bool v;
  return ParseBooleanText(getSubEntryValue(name, index), &v) ? v : defaultValue;
}
