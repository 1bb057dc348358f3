// Checks of configuration sections against the key tables of their readers.
#include "kv_config_check.h"

#include <algorithm>
#include <cwctype>

#include "kv_config.h"
#include "kv_log.h"
#include "kv_net.h"
#include "kv_strings.h"

namespace {

// Edit distance in which two swapped neighbours count as one step ("Reciever" is one step from
// "Receiver"); letter case ignored.
size_t NameDistance(const std::wstring& a, const std::wstring& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      bool same = towlower(static_cast<wint_t>(a[i - 1])) == towlower(static_cast<wint_t>(b[j - 1]));
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && towlower(static_cast<wint_t>(a[i - 1])) == towlower(static_cast<wint_t>(b[j - 2])) &&
          towlower(static_cast<wint_t>(a[i - 2])) == towlower(static_cast<wint_t>(b[j - 1])))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

const ConfigKeyRule* FindKey(const ConfigKeyRule* keys, const wchar_t* name) {
  for (const ConfigKeyRule* k = keys; k != nullptr && k->name != nullptr; k++)
    if (kv_wcsicmp(k->name, name) == 0) return k;
  return nullptr;
}

std::wstring Suggestion(const wchar_t* name, const ConfigKeyRule* keys) {
  std::vector<const wchar_t*> names;
  for (const ConfigKeyRule* k = keys; k != nullptr && k->name != nullptr; k++) names.push_back(k->name);
  const wchar_t* close = ClosestConfigName(name, names);
  return close != nullptr ? std::wstring(L"; did you mean \"") + close + L"\"?" : std::wstring();
}

// An entry without values is a section written in brackets ("[Prometheus/Target/x]" makes
// "Target" with the child "x"); report it the way it was written.
int ReportUnknown(const ConfigEntry& e, const ConfigKeyRule* keys, const wchar_t* tag) {
  std::wstring hint = Suggestion(e.getName(), keys);
  std::wstring where = e.getParent() != nullptr ? e.getParent()->getPath() : L"";
  if (e.getValueCount() == 0) {
    kvlog_write_tag(KVLOG_WARNING, tag, L"Unknown section \"%s\" in [%s] at line %d%s", e.getName(), where.c_str(),
                    e.getLine(), hint.c_str());
  } else {
    kvlog_write_tag(KVLOG_WARNING, tag, L"Unknown key \"%s\" in [%s] at line %d%s", e.getName(), where.c_str(),
                    e.getValueLine(0), hint.c_str());
  }
  return 1;
}

int CheckSecret(const ConfigEntry& e, const wchar_t* tag) {
  std::wstring path = e.getPath();
  const wchar_t* value = e.getValue(0);
  if (value == nullptr) return 0;
  if (e.isValueCutAtComment(0)) {
    kvlog_write_tag(KVLOG_WARNING, tag,
                    L"%s (line %d) ends at an inline comment (\" #\" or \" ;\"); if that text belongs to the value, "
                    L"write the value in double quotes",
                    path.c_str(), e.getValueLine(0));
    return 1;
  }
  if (*value == 0) {
    kvlog_write_tag(KVLOG_WARNING, tag, L"%s (line %d) is empty", path.c_str(), e.getValueLine(0));
    return 1;
  }
  return 0;
}

int CheckKnown(const ConfigEntry& e, const ConfigKeyRule& rule, const wchar_t* tag);

int CheckEntries(const ConfigEntry& base, const ConfigKeyRule* keys, const wchar_t* tag) {
  int warnings = 0;
  ObjectArray<ConfigEntry>* children = base.getSubEntries(L"*");
  for (ConfigEntry* child : *children) {
    const ConfigKeyRule* rule = FindKey(keys, child->getName());
    warnings += rule != nullptr ? CheckKnown(*child, *rule, tag) : ReportUnknown(*child, keys, tag);
  }
  delete children;
  return warnings;
}

int CheckKnown(const ConfigEntry& e, const ConfigKeyRule& rule, const wchar_t* tag) {
  int warnings = 0;
  bool single = (rule.kinds & (CK_VALUE | CK_SECRET)) != 0;
  if (single && e.getValueCount() > 1) {
    std::wstring path = e.getPath();
    if ((rule.kinds & CK_SECRET) != 0) {
      kvlog_write_tag(KVLOG_WARNING, tag, L"%s is given %d times; the value at line %d is used", path.c_str(),
                      e.getValueCount(), e.getValueLine(0));
    } else {
      // A URL may carry a password: shown without it.
      std::wstring value = e.getValue(0);
      if (value.find(L"://") != std::wstring::npos) value = RedactUrlCredentials(value);
      kvlog_write_tag(KVLOG_WARNING, tag, L"%s is given %d times; the value at line %d is used: \"%s\"", path.c_str(),
                      e.getValueCount(), e.getValueLine(0), value.c_str());
    }
    warnings++;
  }
  if ((rule.kinds & CK_SECRET) != 0) warnings += CheckSecret(e, tag);
  if ((rule.kinds & CK_SECTIONS) != 0) {
    if (rule.subKeys == nullptr) return warnings;
    ObjectArray<ConfigEntry>* blocks = e.getSubEntries(L"*");
    for (ConfigEntry* block : *blocks) warnings += CheckEntries(*block, rule.subKeys, tag);
    delete blocks;
  } else if (e.getChildCount() > 0) {
    kvlog_write_tag(KVLOG_WARNING, tag, L"%s is a key, not a section (line %d)", e.getPath().c_str(), e.getLine());
    warnings++;
  }
  return warnings;
}

}  // namespace

const wchar_t* ClosestConfigName(const wchar_t* name, const std::vector<const wchar_t*>& candidates) {
  if (name == nullptr) return nullptr;
  std::wstring n = name;
  const wchar_t* best = nullptr;
  size_t bestDistance = 0;
  for (const wchar_t* c : candidates) {
    std::wstring candidate = c;
    size_t shorter = std::min(n.size(), candidate.size());
    size_t allowed = shorter <= 2 ? 0 : (shorter <= 5 ? 1 : 2);
    size_t d = NameDistance(n, candidate);
    if (d == 0 || d > allowed) continue;
    if (best == nullptr || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

int CheckConfigSection(const Config& config, const wchar_t* section, const ConfigKeyRule* keys, const wchar_t* tag) {
  const ConfigEntry* base = config.getEntry(section);
  return base != nullptr ? CheckEntries(*base, keys, tag) : 0;
}

int CheckConfigOwners(const Config& config, const std::vector<std::wstring>& owners, const wchar_t* tag) {
  const ConfigEntry* root = config.getEntry(L"/");
  std::vector<const wchar_t*> names;
  for (const std::wstring& o : owners) names.push_back(o.c_str());
  int warnings = 0;
  ObjectArray<ConfigEntry>* sections = root->getSubEntries(L"*");
  for (ConfigEntry* s : *sections) {
    bool owned = std::any_of(owners.begin(), owners.end(),
                             [s](const std::wstring& o) { return kv_wcsicmp(o.c_str(), s->getName()) == 0; });
    if (owned) continue;
    if (s->getValueCount() > 0) {  // "Key = value" above the first "[Section]" line
      kvlog_write_tag(KVLOG_WARNING, tag,
                      L"Key \"%s\" at line %d comes before any [section] and is not read; move it below the "
                      L"section it belongs to (kvhost's own keys go under [Agent])",
                      s->getName(), s->getValueLine(0));
      warnings++;
      continue;
    }
    // A near miss of an owner's name is a typo; any other section most likely belongs to a
    // module that is not loaded now (an example file lists them all), which is worth a line
    // but not a warning.
    const wchar_t* close = ClosestConfigName(s->getName(), names);
    if (close != nullptr) {
      kvlog_write_tag(KVLOG_WARNING, tag, L"Section [%s] at line %d belongs to no loaded module; did you mean [%s]?",
                      s->getName(), s->getLine(), close);
      warnings++;
    } else {
      kvlog_write_tag(KVLOG_INFO, tag, L"Section [%s] at line %d belongs to no loaded module; ignored", s->getName(),
                      s->getLine());
    }
  }
  delete sections;
  return warnings;
}
