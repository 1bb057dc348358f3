// Reading configuration sections through their key tables (the checks are in config_check.cpp).
#include <string>

#include "kv_config.h"
#include "kv_config_check.h"

namespace {

// The types given a default of "0" and checked by ApplyLimits.
bool IsNumber(int32_t type) {
  return type == CT_LONG || type == CT_INT32 || type == CT_UINT32 || type == CT_UINT64 || type == CT_WORD ||
         type == CT_SIZE_BYTES;
}

bool IsSigned(int32_t type) { return type == CT_INT32; }

// The number at `destination` widened (signed types into `s`, the others into `u`).
void LoadNumber(int32_t type, const void* destination, int64_t* s, uint64_t* u) {
  // Only CT_INT32 is read as signed; CT_LONG shares the unsigned 32-bit read, so a stored -1 loads
  // as 4294967295.
  switch (type) {
    case CT_INT32: *s = *static_cast<const int32_t*>(destination); break;
    case CT_LONG:
    case CT_UINT32: *u = *static_cast<const uint32_t*>(destination); break;
    case CT_WORD: *u = *static_cast<const uint16_t*>(destination); break;
    default: *u = *static_cast<const uint64_t*>(destination); break;
  }
}

void StoreNumber(int32_t type, void* destination, int64_t value) {
  switch (type) {
    case CT_INT32: *static_cast<int32_t*>(destination) = static_cast<int32_t>(value); break;
    case CT_LONG:
    case CT_UINT32: *static_cast<uint32_t*>(destination) = static_cast<uint32_t>(value); break;
    case CT_WORD: *static_cast<uint16_t*>(destination) = static_cast<uint16_t>(value); break;
    default: *static_cast<uint64_t*>(destination) = static_cast<uint64_t>(value); break;
  }
}

// A row without a default starts empty, at 0 or "no".
const wchar_t* DefaultText(const ConfigKeyRule& row) {
  if (row.defaultValue != nullptr) return row.defaultValue;
  // A CT_WORD row without a default gets "0", a CT_BOOLEAN row "no", and a CT_TEXT row an empty
  // text.
  return IsNumber(row.type) ? L"0" : (row.type == CT_BOOLEAN ? L"no" : L"");
}

void ApplyDefault(const ConfigKeyRule& row, void* destination) {
  ApplyConfigValue(row.type, row.size, destination, DefaultText(row));
}

// Zero taken as "the default", then the limits.
void ApplyLimits(const ConfigKeyRule& row, void* destination) {
  if (!IsNumber(row.type)) return;
  int64_t s = 0;
  uint64_t u = 0;
  LoadNumber(row.type, destination, &s, &u);
  bool zero = IsSigned(row.type) ? s == 0 : u == 0;
  // Loaded again so the limits below check the default, not the zero.
  if (zero && (row.kinds & CK_ZERO_IS_DEFAULT) != 0) {
    ApplyDefault(row, destination);
    LoadNumber(row.type, destination, &s, &u);
  }
  // Equal or inverted limits, such as both 0, turn clamping off.
  if (row.min >= row.max) return;
  if (IsSigned(row.type)) {
    if (s < row.min) StoreNumber(row.type, destination, row.min);
    if (s > row.max) StoreNumber(row.type, destination, row.max);
    return;
  }
  // Limits of unsigned rows are never negative.
  if (u < static_cast<uint64_t>(row.min)) StoreNumber(row.type, destination, row.min);
  // With min 1 and max 100, a 0 is raised to 1 and a 500 lowered to 100.
  if (u > static_cast<uint64_t>(row.max)) StoreNumber(row.type, destination, row.max);
}

// False when the key is absent.
bool ReadRow(const ConfigEntry* entry, const ConfigKeyRule& row, void* destination, const wchar_t* tag) {
  // A null entry makes the key absent.
  const ConfigEntry* key = entry != nullptr ? entry->findEntry(row.name) : nullptr;
  const wchar_t* text = key != nullptr ? key->getValue(0) : nullptr;
  // An absent key and text that does not parse both fall back to the default; only the second is
  // warned about.
  if (text == nullptr || !ApplyConfigValue(row.type, row.size, destination, text)) {
    ApplyDefault(row, destination);
    if (text != nullptr) {
      bool secret = (row.kinds & CK_SECRET) != 0;
      // An empty default is named "the default" in the warning.
      std::wstring used = *DefaultText(row) != 0 ? DefaultText(row) : L"the default";
      WarnInvalidConfigValue(tag, *key, 0, used.c_str(), secret);
    }
  }
  ApplyLimits(row, destination);
  // Reports presence only, so a present but invalid key still counts as given.
  return text != nullptr;
}

}  // namespace

// Reads each row up to the first with a null name, skipping CT_IGNORE rows and those without a
// field accessor; false means some CK_REQUIRED key was absent, though every row is still read.
bool ReadConfigKeys(const ConfigEntry* entry, const ConfigKeyRule* keys, void* settings, const wchar_t* tag) {
  bool complete = true;
  for (const ConfigKeyRule* row = keys; row != nullptr && row->name != nullptr; row++) {
    if (row->type == CT_IGNORE || row->field == nullptr) continue;
    if (!ReadRow(entry, *row, row->field(settings), tag) && (row->kinds & CK_REQUIRED) != 0) complete = false;
  }
  return complete;
}

bool LoadConfigSection(const Config& config, const wchar_t* section, const ConfigKeyRule* keys, void* settings,
                       const wchar_t* tag) {
  // Checked first, so its warnings come before those from reading the keys.
  CheckConfigSection(config, section, keys, tag);
  return ReadConfigKeys(config.getEntry(section), keys, settings, tag);
}

// Writes each row's default into settings and returns templates aimed at those fields, ended by a
// CT_END_OF_LIST entry as parseTemplate needs.
std::vector<ConfigTemplate> ConfigTemplatesFor(const ConfigKeyRule* keys, void* settings) {
  std::vector<ConfigTemplate> templates;
  for (const ConfigKeyRule* row = keys; row != nullptr && row->name != nullptr; row++) {
    if (row->type == CT_IGNORE || row->field == nullptr) continue;
    void* destination = row->field(settings);
    ApplyDefault(*row, destination);
    templates.push_back({row->name, row->type, row->size, destination});
  }
  templates.push_back({nullptr, CT_END_OF_LIST, 0, nullptr});
  return templates;
}
