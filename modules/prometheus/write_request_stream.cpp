// The walk over an encoded WriteRequest, series by series, without decoding it into objects.
// The request has been checked as a whole before (IsWellFormedWriteRequest), so nothing is
// pushed for a body that turns out bad half-way; the reads here still stop at any error.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "prometheus.h"
#include "wire_cursor.h"
#include "write_request_wire.h"

namespace {

constexpr uint32_t kTimeSeriesField = 1;   // WriteRequest.timeseries
constexpr uint32_t kLabelsField = 1;       // TimeSeries.labels
constexpr uint32_t kSamplesField = 2;      // TimeSeries.samples
constexpr uint32_t kNameField = 1;         // Label.name
constexpr uint32_t kValueField = 2;        // Label.value
constexpr uint32_t kSampleValueField = 1;  // Sample.value

bool IsTag(uint32_t tag, uint32_t number, uint32_t wireType) { return tag == ((number << 3) | wireType); }

bool SkipField(wire::Cursor& c, uint32_t tag) { return wire::SkipField(c, tag, wire::kMaxDepth); }

// Calls visit(contents) for every length-delimited field `number` of a message, in order.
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

struct Span {
  const char* data = "";
  size_t size = 0;
  bool equals(const char* text, size_t length) const { return size == length && memcmp(data, text, length) == 0; }
};

// A Label's name and value; a field given twice keeps its last occurrence.
void ReadLabel(wire::Cursor c, Span* name, Span* value) {
  *name = Span();
  *value = Span();
  uint32_t tag;
  while (c.readTag(&tag)) {
    wire::Cursor inner(nullptr, nullptr);
    if (IsTag(tag, kNameField, wire::LengthDelimited) || IsTag(tag, kValueField, wire::LengthDelimited)) {
      if (!c.readDelimited(&inner)) return;
      Span* target = (tag >> 3) == kNameField ? name : value;
      target->data = reinterpret_cast<const char*>(inner.p);
      target->size = inner.remaining();
    } else if (!SkipField(c, tag)) {
      return;
    }
  }
}

// A Sample's value; 0 when absent, the last one when given twice.
double ReadSampleValue(wire::Cursor c) {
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

// Value of the first label of a series with this name, or false. Stops at the first match.
bool FindLabel(wire::Cursor series, const char* name, size_t nameLength, Span* found) {
  bool hit = false;
  ForEachMessageField(series, kLabelsField, [&](wire::Cursor label) {
    Span labelName, labelValue;
    ReadLabel(label, &labelName, &labelValue);
    if (!labelName.equals(name, nameLength)) return true;
    *found = labelValue;
    hit = true;
    return false;
  });
  return hit;
}

bool HasSamples(wire::Cursor series) {
  bool found = false;
  ForEachMessageField(series, kSamplesField, [&found](wire::Cursor) { return !(found = true); });
  return found;
}

// The labels of one series, collected once before its samples are pushed, so that lookups
// scan only them and never the samples: the work of a series grows with its size whatever the
// order of its fields (labels after the samples included). Reused from series to series.
class SeriesLabels {
public:
  void collect(wire::Cursor series) {
    m_labels.clear();
    m_used = 0;
    ForEachMessageField(series, kLabelsField, [this](wire::Cursor label) {
      m_labels.emplace_back();
      ReadLabel(label, &m_labels.back().name, &m_labels.back().value);
      return true;
    });
  }

  // The value of the first label with this name as a C string, or null; of a longer value only
  // what a mapping uses. Values live until the next collect(), so a mapping may hold several.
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
  bool quiet;  // below debug level 6: nothing is logged for a series without mapping
  std::string metricName;
  SeriesLabels labels;
  MappedPush push;
  UnmappedNameLog unmapped;  // "No mapping found" once per name and request
};

// Every sample of a series has the same name and labels: the mapping is found and the pushed
// name built once per series, and each sample only pushes its value, exactly as a mapping
// applied to each sample on its own would.
void ProcessSeries(wire::Cursor series, WalkState& state) {
  Span name;
  if (!FindLabel(series, "__name__", 8, &name)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Timeseries without __name__ label");
    return;
  }
  // A mapped name has at most 255 bytes: a longer one needs no more for the comparison than
  // one byte more than that (a huge name is not copied whole just to find no mapping).
  state.metricName.assign(name.data, std::min(name.size, sizeof(MetricMapping::nameUtf8)));
  const char* metricName = state.metricName.c_str();
  if (!HasMetricMapping(metricName)) {
    // Every sample would find no mapping; the log says so once per name, so once is enough.
    if (!state.quiet && HasSamples(series)) state.unmapped.note(std::string(name.data, name.size).c_str());
    return;
  }
  state.labels.collect(series);
  SeriesLabels& labels = state.labels;
  state.push.prepare(metricName, [&labels](const char* labelName) { return labels.lookup(labelName); });
  ForEachMessageField(series, kSamplesField, [&state](wire::Cursor sample) {
    if (WriteRequestsAbandoned()) return false;
    state.push.push(ReadSampleValue(sample));
    return true;
  });
}

}  // namespace

void ProcessEncodedWriteRequest(const char* data, size_t size) {
  if (g_mappings.isEmpty()) return;
  WalkState state;
  state.quiet = kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) < 6;
  ForEachMessageField(wire::Cursor(data, size), kTimeSeriesField, [&state](wire::Cursor series) {
    if (WriteRequestsAbandoned()) return false;
    ProcessSeries(series, state);
    return true;
  });
}
