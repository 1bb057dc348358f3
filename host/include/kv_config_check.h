// Key tables: one row per configuration key, which both checks a section and reads it, so that a
// misspelt key, a misplaced section, a key given twice, a secret cut short by an inline comment
// or a value that does not convert is reported instead of silently falling back to a default,
// and every key is named once.
//
// A row gives the key's name and check kinds; a typed row adds how its value is read (a
// ConfigTemplateType, as for Config::parseTemplate), its default as documented, its limits and
// the field of a settings struct it lands in (adding a key is one line):
//   struct TargetSettings { std::wstring url; uint32_t interval; };
//   const ConfigKeyRule kTargetKeys[] = {
//       KV_CONFIG_KEY(TargetSettings, url, L"URL", CK_VALUE, CT_TEXT, nullptr),
//       KV_CONFIG_KEY_LIMITS(TargetSettings, interval, L"ScrapeInterval", CK_VALUE, CT_UINT32, L"60", 1, 86400),
//       {}};
//   const ConfigKeyRule kKeys[] = {{L"Metric", CK_LIST}, {L"Targets", CK_SECTIONS, kTargetKeys}, {}};
//   CheckConfigSection(config, L"/Prometheus", kKeys, L"prometheus");
//   ReadConfigKeys(targetEntry, kTargetKeys, &targetSettings, L"prometheus");
// Untyped rows (CT_IGNORE) are only checked: their values are read by the module's own code (a
// list of mappings, named sub-sections). Messages go to the given tag at warning severity; they
// name the line and, for an unknown name close to a known one, the likely intended name. Secret
// values are never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kv_config.h"

class Config;
class ConfigEntry;

enum ConfigKeyKind : int {
  CK_VALUE = 1,             // one value; a second one is reported (the first in the file is used)
  CK_LIST = 2,              // any number of values
  CK_SECRET = 4,            // one value, never logged; reported when empty or cut at an inline comment
  CK_SECTIONS = 8,          // named sub-sections ("[Section/Key/NAME]"), each checked against subKeys
  CK_ZERO_IS_DEFAULT = 16,  // a number read as 0 takes the default instead
  CK_REQUIRED = 32,         // ReadConfigKeys reports the key's absence (the reader says what follows)
};

struct ConfigKeyRule {
  const wchar_t* name;                     // null ends a table
  int kinds = 0;                           // ConfigKeyKind flags, e.g. CK_LIST | CK_SECTIONS
  const ConfigKeyRule* subKeys = nullptr;  // CK_SECTIONS: keys of each sub-section (null: not checked)
  // Typed rows only:
  int32_t type = CT_IGNORE;                  // ConfigTemplateType of the destination
  const wchar_t* defaultValue = nullptr;     // as written in the module's README; null: empty, 0 or no
  void* (*field)(void* settings) = nullptr;  // the destination inside the settings struct
  uint32_t size = 0;                         // characters, for CT_STRING
  int64_t min = 0, max = 0;                  // min < max: a number outside is brought to the nearer limit
};

// A typed row for `Settings::member`.
#define KV_CONFIG_FIELD(Settings, member) \
  [](void* settings) -> void* { return &static_cast<Settings*>(settings)->member; }
#define KV_CONFIG_KEY(Settings, member, name, kinds, type, defaultValue) \
  ConfigKeyRule { name, kinds, nullptr, type, defaultValue, KV_CONFIG_FIELD(Settings, member) }
#define KV_CONFIG_KEY_LIMITS(Settings, member, name, kinds, type, defaultValue, min, max) \
  ConfigKeyRule { name, kinds, nullptr, type, defaultValue, KV_CONFIG_FIELD(Settings, member), 0, min, max }

// Checks the entries of `section` (which may be absent) against `keys`; returns the number of
// warnings written.
int CheckConfigSection(const Config& config, const wchar_t* section, const ConfigKeyRule* keys, const wchar_t* tag);

// Reads the typed rows of `keys` from `entry` (a section or one named sub-section; null: every
// key absent) into `settings`. An absent key takes the row's default; a value that does not
// convert takes it too, with a warning naming the line and the value (never a secret's). False
// when a CK_REQUIRED key is absent (every row is read all the same).
bool ReadConfigKeys(const ConfigEntry* entry, const ConfigKeyRule* keys, void* settings, const wchar_t* tag);

// Check and read of a section in one: CheckConfigSection, then ReadConfigKeys.
bool LoadConfigSection(const Config& config, const wchar_t* section, const ConfigKeyRule* keys, void* settings,
                       const wchar_t* tag);

// The typed rows as a Config::parseTemplate table (ended by CT_END_OF_LIST), for readers that
// refuse a bad value instead of taking the default; the destinations in `settings` are set to
// the rows' defaults first.
std::vector<ConfigTemplate> ConfigTemplatesFor(const ConfigKeyRule* keys, void* settings);

// Reports top-level sections that are none of `owners` (case-insensitive): a warning with the
// likely intended name for a near miss, an information line otherwise. Returns the number of
// warnings.
int CheckConfigOwners(const Config& config, const std::vector<std::wstring>& owners, const wchar_t* tag);

// The candidate closest to `name` when it is a plausible misspelling of it (letter case
// ignored; a small number of changed, missing, extra or swapped letters), else null.
const wchar_t* ClosestConfigName(const wchar_t* name, const std::vector<const wchar_t*>& candidates);
