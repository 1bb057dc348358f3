// Checking a configuration section against the keys its reader knows, so that a misspelt key,
// a misplaced section, a key given twice or a secret cut short by an inline comment is
// reported instead of silently falling back to a default.
//
// Each reader keeps one table of its keys (adding a key is one line):
//   static const ConfigKeyRule kTargetKeys[] = {{L"URL", CK_VALUE}, {L"Password", CK_SECRET}, {}};
//   static const ConfigKeyRule kKeys[] = {{L"Metric", CK_LIST}, {L"Targets", CK_SECTIONS, kTargetKeys}, {}};
//   CheckConfigSection(config, L"/Prometheus", kKeys, L"prometheus");
// Messages go to the given tag at warning severity; they name the line and, for an unknown
// name close to a known one, the likely intended name. Secret values are never written.
#pragma once

#include <string>
#include <vector>

class Config;
class ConfigEntry;

enum ConfigKeyKind : int {
  CK_VALUE = 1,     // one value; a second one is reported (the first in the file is used)
  CK_LIST = 2,      // any number of values
  CK_SECRET = 4,    // one value, never logged; reported when empty or cut at an inline comment
  CK_SECTIONS = 8,  // named sub-sections ("[Section/Key/NAME]"), each checked against subKeys
};

struct ConfigKeyRule {
  const wchar_t* name;           // null ends a table
  int kinds;                     // ConfigKeyKind flags, e.g. CK_LIST | CK_SECTIONS
  const ConfigKeyRule* subKeys;  // CK_SECTIONS: keys of each sub-section (null: not checked)
};

// Checks the entries of `section` (which may be absent) against `keys`; returns the number of
// warnings written.
int CheckConfigSection(const Config& config, const wchar_t* section, const ConfigKeyRule* keys, const wchar_t* tag);

// Reports top-level sections that are none of `owners` (case-insensitive): a warning with the
// likely intended name for a near miss, an information line otherwise. Returns the number of
// warnings.
int CheckConfigOwners(const Config& config, const std::vector<std::wstring>& owners, const wchar_t* tag);

// The candidate closest to `name` when it is a plausible misspelling of it (letter case
// ignored; a small number of changed, missing, extra or swapped letters), else null.
const wchar_t* ClosestConfigName(const wchar_t* name, const std::vector<const wchar_t*>& candidates);
