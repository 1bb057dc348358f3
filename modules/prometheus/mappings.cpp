// Reading the metric mappings of "/Prometheus/Metric".
//
// A mapping is NAME:METRIC:LABELS or NAME:METRIC:LABELS:VALUELABELS; the name may be written
// as [NAME] so that recording-rule names, which contain ":", can be mapped.
#include <cstring>
#include <cwctype>

#include "prometheus_module.h"

// Splits one configured value into its parts; false (with the warning logged) when the value
// is malformed.
static void LogSkipped(int line) {
  kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG, L"Metric mapping at line %d skipped", line);
}

static bool SplitMappingValue(const wchar_t* value, int line, StringList* parts) {
  const wchar_t* p = value;
  while (*p != 0 && iswspace(*p)) p++;
  if (*p != L'[') {
    *parts = String(p).split(L":", true);
    return true;
  }
  const wchar_t* close = wcschr(p + 1, L']');
  const wchar_t* colon = close;
  if (close != nullptr) {
    colon = close + 1;
    while (*colon != 0 && iswspace(*colon)) colon++;
  }
  if (close == nullptr || *colon != L':') {
    kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG, L"Invalid metric mapping format (expected [name]:...): %s",
                    value);
    LogSkipped(line);
    return false;
  }
  StringBuffer name;
  name.append(p + 1, static_cast<size_t>(close - p - 1));
  name.trim();
  parts->clear();
  parts->add(name);
  parts->addAll(String(colon + 1).split(L":", true));
  return true;
}

// Why a mapping that loads is probably not what was meant, or null. Empty parts are allowed
// (an empty instance label list as a whole maps to "METRIC()"), but an empty name, agent
// metric or label name, and an empty value label part (often a trailing ":"), push values
// under names or with arguments nobody asked for.
static const wchar_t* SuspiciousPart(const StringList& parts) {
  if (parts.get(0)[0] == 0) return L"the Prometheus metric name is empty";
  if (parts.get(1)[0] == 0) return L"the agent metric name is empty";
  if (parts.size() == 4 && parts.get(3)[0] == 0) return L"the value label list is empty";
  for (int i = 2; i < parts.size(); i++) {
    if (parts.get(i)[0] == 0) continue;
    StringList labels = String(parts.get(i)).split(L",", true);
    for (int j = 0; j < labels.size(); j++) {
      if (labels.get(j)[0] == 0) return L"a label name is empty";
    }
  }
  return nullptr;
}

static MetricMapping* CreateMapping(const StringList& parts) {
  auto* m = new MetricMapping();
  wcslcpy(m->name, parts.get(0), 256);
  ucs4_to_utf8(m->name, -1, m->nameUtf8, sizeof(m->nameUtf8));
  wcslcpy(m->metricName, parts.get(1), 256);
  m->instanceLabels = String(parts.get(2)).split(L",", true);
  if (parts.size() == 4) {
    m->valueLabels = String(parts.get(3)).split(L",", true);
    m->useValue = false;
  } else {
    m->useValue = true;
  }
  return m;
}

// Whether a mapping loaded before matches the same names: the first one is the one used.
static bool NameAlreadyMapped(const wchar_t* name) {
  wchar_t cut[256];
  char utf8[256];
  wcslcpy(cut, name, 256);
  ucs4_to_utf8(cut, -1, utf8, sizeof(utf8));
  for (const MetricMapping* m : g_prometheus.mappings)
    if (strcmp(m->nameUtf8, utf8) == 0) return true;
  return false;
}

// A mapping that loads but is probably a mistake is loaded as written, with a warning that
// names its line.
static void WarnIfSuspicious(const StringList& parts, const wchar_t* value, int line) {
  if (const wchar_t* problem = SuspiciousPart(parts)) {
    kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG, L"Metric mapping at line %d loaded as written, but %s: %s",
                    line, problem, value);
  }
  if (NameAlreadyMapped(parts.get(0))) {
    kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG,
                    L"Metric mapping at line %d is never used: an earlier mapping has the same name: %s", line, value);
  }
}

void LoadMetricMappings(Config* config) {
  ConfigEntry* entry = config->getEntry(L"/Prometheus/Metric");
  if (entry == nullptr) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"No metric mappings configured");
    return;
  }
  for (int i = 0; i < entry->getValueCount(); i++) {
    const wchar_t* value = entry->getValue(i);
    StringList parts;
    if (!SplitMappingValue(value, entry->getValueLine(i), &parts)) continue;
    if (parts.size() != 3 && parts.size() != 4) {
      kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG, L"Invalid metric mapping format (expected 3 or 4 parts): %s",
                      value);
      // More parts than a mapping has usually means a name with ":" (a recording rule) that
      // was not put in brackets; that hint names the line, else a line of its own does.
      if (parts.size() > 4 && wcschr(value, L'[') == nullptr) {
        kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG,
                        L"Metric mapping at line %d: a name that contains \":\" is written in brackets "
                        L"([NAME]:METRIC:LABELS)",
                        entry->getValueLine(i));
      } else {
        LogSkipped(entry->getValueLine(i));
      }
      continue;
    }
    WarnIfSuspicious(parts, value, entry->getValueLine(i));
    MetricMapping* m = CreateMapping(parts);
    g_prometheus.mappings.add(m);
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 4, L"Loaded metric mapping: %s -> %s (use value: %s)", m->name, m->metricName,
                    m->useValue ? L"yes" : L"no");
  }
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Loaded %d metric mappings", g_prometheus.mappings.size());
}
