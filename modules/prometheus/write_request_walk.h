// What the in-place walks of remote-write 1.0 and 2.0 requests share: every sample of a series
// with a "__name__" label goes through the mappings in message order, whatever the version
// that carried it. The versions differ only in where a series keeps its labels (Label messages
// or references into a symbol table); the steps from a series' name and labels to the pushes
// are these, written once.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prometheus_module.h"
#include "wire_cursor.h"

namespace walk {

constexpr uint32_t kSampleValueField = 1;  // Sample.value, the same in both versions

inline bool IsTag(uint32_t tag, uint32_t number, uint32_t wireType) { return tag == ((number << 3) | wireType); }

inline bool SkipField(wire::Cursor& c, uint32_t tag) { return wire::SkipField(c, tag, wire::kMaxDepth); }

// Calls visit(contents) for every length-delimited field `number` of a message, in order,
// until visit returns false.
template <typename Visit>
void ForEachMessageField(wire::Cursor c, uint32_t number, Visit visit) {
  uint32_t tag;
  while (c.readTag(&tag)) {
    if (IsTag(tag, number, wire::LengthDelimited)) {
      wire::Cursor inner(nullptr, nullptr);
      if (!c.readDelimited(&inner)) return;
      if (!visit(inner)) return;
    } else if (!SkipField(c, tag)) {
      return;
    }
  }
}

// Whether a message has at least one length-delimited field `number`.
inline bool HasMessageField(wire::Cursor c, uint32_t number) {
  bool found = false;
  ForEachMessageField(c, number, [&found](wire::Cursor) { return !(found = true); });
  return found;
}

// Bytes of a string inside the request buffer; not terminated.
struct Span {
  const char* data = "";
  size_t size = 0;
  bool equals(const char* text, size_t length) const { return size == length && memcmp(data, text, length) == 0; }
};

// A Sample's value; 0 when absent, the last one when given twice.
inline double ReadSampleValue(wire::Cursor c) {
  uint64_t bits = 0;
  uint32_t tag;
  while (c.readTag(&tag)) {
    if (IsTag(tag, kSampleValueField, wire::Fixed64)) {
      if (!c.readFixed64(&bits)) break;
    } else if (!SkipField(c, tag)) {
      break;
    }
  }
  return wire::DoubleFromBits(bits);
}

// The labels of one series, collected once before its samples are pushed, so that lookups
// scan only them and never the samples: the work of a series grows with its size whatever the
// order of its fields (labels after the samples included). Reused from series to series.
class SeriesLabels {
public:
  void clear() {
    m_labels.clear();
    m_used = 0;
  }
  void add(Span name, Span value) { m_labels.push_back(Label{name, value}); }

  // The value of the first label with this name as a C string, or null; of a longer value only
  // what a mapping uses. Values live until the next clear(), so a mapping may hold several.
  const char* lookup(const char* name) {
    size_t length = strlen(name);
    for (const Label& label : m_labels) {
      if (!label.name.equals(name, length)) continue;
      if (m_used == m_values.size()) m_values.emplace_back(new std::string());
      std::string& value = *m_values[m_used++];
      value.assign(label.value.data, std::min(label.value.size, MAX_LOOKUP_VALUE_BYTES));
      return value.c_str();
    }
    return nullptr;
  }

private:
  struct Label {
    Span name, value;
  };
  std::vector<Label> m_labels;
  std::vector<std::unique_ptr<std::string>> m_values;  // stable addresses: handed out as C strings
  size_t m_used = 0;
};

// State of one walk, reused from series to series.
struct WalkState {
  bool quiet = kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) < 6;  // nothing logged per unmapped series
  std::string metricName;
  SeriesLabels labels;
  MappedPush push;
  UnmappedNameLog unmapped;  // "No mapping found" once per name and request
  uint64_t pushed = 0;       // samples pushed, for the receiver's health metrics
};

// Pushes the samples of one series. `Series` gives the version's view of it:
//   bool findName(Span*)              the value of its first "__name__" label
//   bool hasSamples()
//   void collectLabels(SeriesLabels&) all its labels, in order
//   void forEachSample(f)             f(sample message) for every sample, until f returns false
// Every sample of a series has the same name and labels: the mapping is found and the pushed
// name built once per series, and each sample only pushes its value, exactly as a mapping
// applied to each sample on its own would.
template <typename Series>
void ProcessSeries(const Series& series, WalkState& state) {
  Span name;
  if (!series.findName(&name)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Timeseries without __name__ label");
    return;
  }
  // A mapped name has at most 255 bytes: a longer one needs no more for the comparison than
  // one byte more than that (a huge name is not copied whole just to find no mapping).
  state.metricName.assign(name.data, std::min(name.size, sizeof(MetricMapping::nameUtf8)));
  const char* metricName = state.metricName.c_str();
  if (!HasMetricMapping(metricName)) {
    // Every sample would find no mapping; the log says so once per name, so once is enough.
    if (!state.quiet && series.hasSamples()) state.unmapped.note(std::string(name.data, name.size).c_str());
    return;
  }
  state.labels.clear();
  series.collectLabels(state.labels);
  SeriesLabels& labels = state.labels;
  state.push.prepare(metricName, [&labels](const char* labelName) { return labels.lookup(labelName); });
  series.forEachSample([&state](wire::Cursor sample) {
    if (WriteRequestsAbandoned()) return false;
    state.push.push(ReadSampleValue(sample));
    state.pushed++;
    return true;
  });
}

}  // namespace walk
