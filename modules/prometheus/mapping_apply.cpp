// The mapping step shared by remote write and scraping: a Prometheus sample becomes one
// value pushed to the agent under a name built from the sample's labels.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "prometheus_module.h"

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
  for (const MetricMapping* m : g_prometheus.mappings) {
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
  // At most 1023 characters are kept: reading further than their bytes would change nothing,
  // and measuring the whole value first would make a huge value cost its length every time.
  wchar_t value[1024];
  utf8_to_ucs4(valueUtf8, static_cast<ssize_t>(strnlen(valueUtf8, MAX_LOOKUP_VALUE_BYTES)), value, 1024);
  if (quoteIfNeeded)
    AppendMetricArgument(buffer, value);
  else
    buffer.append(value);
}

UnmappedNameLog::UnmappedNameLog()
    : m_enabled(kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) >= 6), m_compactAt(4096) {}

UnmappedNameLog::~UnmappedNameLog() {
  if (m_others.empty()) return;
  compact();
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"No mapping found for %d more metric names (the first %d are listed)",
                  static_cast<int>(m_others.size()), static_cast<int>(kListedNames));
}

void UnmappedNameLog::note(const char* name) {
  if (!m_enabled) return;
  for (const std::string& listed : m_listed)
    if (listed == name) return;
  if (m_listed.size() < kListedNames) {
    m_listed.emplace_back(name);
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"No mapping found for metric: %hs", name);
    return;
  }
  // Only counted from here on: a hash of each name is all the count needs (a collision would
  // make it one lower, which does not matter for a count in a debug line). Runs of the same
  // name, as in a scrape, are kept once; the rest is deduplicated whenever the list doubles.
  uint64_t hash = std::hash<std::string_view>()(name);
  if (!m_others.empty() && m_others.back() == hash) return;
  m_others.push_back(hash);
  if (m_others.size() >= m_compactAt) {
    compact();
    m_compactAt = std::max<size_t>(4096, 2 * m_others.size());
  }
}

void UnmappedNameLog::compact() {
  std::sort(m_others.begin(), m_others.end());
  m_others.erase(std::unique(m_others.begin(), m_others.end()), m_others.end());
}

bool MappedPush::prepare(const char* name, const LabelLookup& lookup) {
  m_mapping = FindMapping(name);
  if (m_mapping == nullptr) return false;
  m_name.clear();
  m_name.append(m_mapping->metricName);
  m_name.append(L'(');
  for (int i = 0; i < m_mapping->instanceLabels.size(); i++) {
    if (i > 0) m_name.append(L',');
    AppendLabelValue(m_name, LookupLabel(lookup, m_mapping->instanceLabels.get(i)), true);
  }
  m_name.append(L')');
  m_text.clear();
  if (m_mapping->useValue) return true;
  for (int i = 0; i < m_mapping->valueLabels.size(); i++) {
    if (i > 0) m_text.append(L' ');
    AppendLabelValue(m_text, LookupLabel(lookup, m_mapping->valueLabels.get(i)), false);
  }
  return true;
}

void MappedPush::push(double value) const {
  if (m_mapping->useValue) {
    AgentPushParameterDataDouble(m_name.cstr(), value);
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Pushed metric: %s = %.2f", m_name.cstr(), value);
  } else {
    AgentPushParameterData(m_name.cstr(), m_text.cstr());
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Pushed metric: %s = %s", m_name.cstr(), m_text.cstr());
  }
}

void ApplyMetricMapping(const char* name, double value, const LabelLookup& lookup, UnmappedNameLog* unmapped) {
  MappedPush push;
  if (push.prepare(name, lookup)) {
    push.push(value);
  } else if (unmapped != nullptr) {
    unmapped->note(name);
  } else {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"No mapping found for metric: %hs", name);
  }
}
