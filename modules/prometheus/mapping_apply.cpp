// The mapping step shared by remote write and scraping: a Prometheus sample becomes one
// value pushed to the agent under a name built from the sample's labels.
#include <cstring>

#include "prometheus.h"

void AppendMetricArgument(StringBuffer& buffer, const wchar_t* text) {
  if (text == nullptr) return;
  if (wcspbrk(text, L"\"'(),") == nullptr) {
    buffer.append(text);
    return;
  }
  buffer.append(L'"');
  for (const wchar_t* p = text; *p != 0; p++) {
    if (*p == L'"') buffer.append(L'"');
    buffer.append(*p);
  }
  buffer.append(L'"');
}

static const MetricMapping* FindMapping(const char* name) {
  // Most series match no mapping: the first byte rules out nearly all of them cheaply.
  for (const MetricMapping* m : g_mappings) {
    if (m->nameUtf8[0] == name[0] && strcmp(m->nameUtf8, name) == 0) return m;
  }
  return nullptr;
}

bool HasMetricMapping(const char* name) { return FindMapping(name) != nullptr; }

// Looks up a label given by its (wide) configured name; null when absent.
static const char* LookupLabel(const LabelLookup& lookup, const wchar_t* labelName) {
  char nameUtf8[256];
  ucs4_to_utf8(labelName, -1, nameUtf8, sizeof(nameUtf8));
  return lookup(nameUtf8);
}

static void AppendLabelValue(StringBuffer& buffer, const char* valueUtf8, bool quoteIfNeeded) {
  if (valueUtf8 == nullptr) return;
  wchar_t value[1024];
  utf8_to_ucs4(valueUtf8, -1, value, 1024);
  if (quoteIfNeeded)
    AppendMetricArgument(buffer, value);
  else
    buffer.append(value);
}

UnmappedNameLog::UnmappedNameLog() : m_enabled(kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) >= 6) {}

void UnmappedNameLog::note(const char* name) {
  if (m_enabled && m_seen.insert(name).second)
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"No mapping found for metric: %hs", name);
}

void ApplyMetricMapping(const char* name, double value, const LabelLookup& lookup, UnmappedNameLog* unmapped) {
  const MetricMapping* m = FindMapping(name);
  if (m == nullptr) {
    if (unmapped != nullptr)
      unmapped->note(name);
    else
      kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"No mapping found for metric: %hs", name);
    return;
  }

  StringBuffer pushName(m->metricName);
  pushName.append(L'(');
  for (int i = 0; i < m->instanceLabels.size(); i++) {
    if (i > 0) pushName.append(L',');
    AppendLabelValue(pushName, LookupLabel(lookup, m->instanceLabels.get(i)), true);
  }
  pushName.append(L')');

  if (m->useValue) {
    AgentPushParameterDataDouble(pushName.cstr(), value);
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Pushed metric: %s = %.2f", pushName.cstr(), value);
    return;
  }

  StringBuffer text;
  for (int i = 0; i < m->valueLabels.size(); i++) {
    if (i > 0) text.append(L' ');
    AppendLabelValue(text, LookupLabel(lookup, m->valueLabels.get(i)), false);
  }
  AgentPushParameterData(pushName.cstr(), text.cstr());
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Pushed metric: %s = %s", pushName.cstr(), text.cstr());
}
