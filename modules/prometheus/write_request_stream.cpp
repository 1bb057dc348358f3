// The walk over an encoded WriteRequest, series by series, without decoding it into objects.
// The request has been checked as a whole before (IsWellFormedWriteRequest), so nothing is
// pushed for a body that turns out bad half-way; the reads here still stop at any error.
#include "prometheus_module.h"
#include "wire_cursor.h"
#include "write_request_walk.h"
#include "write_request_wire.h"

namespace {

constexpr uint32_t kTimeSeriesField = 1;  // WriteRequest.timeseries
constexpr uint32_t kLabelsField = 1;      // TimeSeries.labels
constexpr uint32_t kSamplesField = 2;     // TimeSeries.samples
constexpr uint32_t kNameField = 1;        // Label.name
constexpr uint32_t kValueField = 2;       // Label.value

using walk::IsTag;
using walk::Span;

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
    } else if (!walk::SkipField(c, tag)) {
      return;
    }
  }
}

// A series of a 1.0 request: its labels are Label messages.
struct Series {
  wire::Cursor message;

  // Value of the first label named "__name__"; stops at the first match.
  bool findName(Span* found) const {
    bool hit = false;
    walk::ForEachMessageField(message, kLabelsField, [&](wire::Cursor label) {
      Span labelName, labelValue;
      ReadLabel(label, &labelName, &labelValue);
      if (!labelName.equals("__name__", 8)) return true;
      *found = labelValue;
      hit = true;
      return false;
    });
    return hit;
  }
  bool hasSamples() const { return walk::HasMessageField(message, kSamplesField); }
  void collectLabels(walk::SeriesLabels& labels) const {
    walk::ForEachMessageField(message, kLabelsField, [&labels](wire::Cursor label) {
      Span name, value;
      ReadLabel(label, &name, &value);
      labels.add(name, value);
      return true;
    });
  }
  template <typename Visit>
  void forEachSample(Visit visit) const {
    walk::ForEachMessageField(message, kSamplesField, visit);
  }
};

}  // namespace

uint64_t ProcessEncodedWriteRequest(const char* data, size_t size) {
  if (g_prometheus.mappings.isEmpty()) return 0;
  walk::WalkState state;
  walk::ForEachMessageField(wire::Cursor(data, size), kTimeSeriesField, [&state](wire::Cursor series) {
    if (WriteRequestsAbandoned()) return false;
    walk::ProcessSeries(Series{series}, state);
    return true;
  });
  return state.pushed;
}
