// The walk over an encoded WriteRequest, series by series, without decoding it into objects.
// The request has been checked as a whole before (IsWellFormedWriteRequest), so nothing is
// pushed for a body that turns out bad half-way; the reads here still stop at any error.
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

// Value of the first label of a series with this name, or false.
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

// Label values handed out by lookups as C strings. Each lives until the next sample, so a
// mapping may hold several at once; the strings are reused from sample to sample.
class LookupStrings {
public:
  const char* keep(const Span& value) {
    if (m_used == m_strings.size()) m_strings.emplace_back(new std::string());
    std::string& s = *m_strings[m_used++];
    s.assign(value.data, value.size);
    return s.c_str();
  }
  void release() { m_used = 0; }

private:
  std::vector<std::unique_ptr<std::string>> m_strings;
  size_t m_used = 0;
};

// quiet: nothing below debug level 6 is logged, so a series without a mapping has nothing
// left to do once its name is known.
void ProcessSeries(wire::Cursor series, bool quiet, std::string& metricName, LookupStrings& strings,
                   UnmappedNameLog& unmapped) {
  Span name;
  if (!FindLabel(series, "__name__", 8, &name)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Timeseries without __name__ label");
    return;
  }
  metricName.assign(name.data, name.size);
  if (quiet && !HasMetricMapping(metricName.c_str())) return;
  auto lookup = [&series, &strings](const char* labelName) -> const char* {
    Span value;
    if (!FindLabel(series, labelName, strlen(labelName), &value)) return nullptr;
    return strings.keep(value);
  };
  ForEachMessageField(series, kSamplesField, [&](wire::Cursor sample) {
    strings.release();
    ApplyMetricMapping(metricName.c_str(), ReadSampleValue(sample), lookup, &unmapped);
    return true;
  });
}

}  // namespace

void ProcessEncodedWriteRequest(const char* data, size_t size) {
  if (g_mappings.isEmpty()) return;
  bool quiet = kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) < 6;
  std::string metricName;
  LookupStrings strings;
  UnmappedNameLog unmapped;  // "No mapping found" once per name and request
  ForEachMessageField(wire::Cursor(data, size), kTimeSeriesField, [&](wire::Cursor series) {
    ProcessSeries(series, quiet, metricName, strings, unmapped);
    return true;
  });
}
