// The walk over an encoded 2.0 request, series by series, in place: the same steps from a
// series' name and labels to the pushes as for 1.0 (write_request_walk.h), with the labels
// read as pairs of references into the symbol table. The request has been checked as a whole
// before (CheckWriteRequestV2), so every reference is known to be inside the table and every
// series to hold an even number of them.
#include "prometheus_module.h"
#include "write_request_v2.h"
#include "write_request_walk.h"

namespace {

using walk::Span;

Span Symbol(const SymbolTable& symbols, uint32_t index) {
  Span span;
  symbols.at(index, &span.data, &span.size);
  return span;
}

// Calls visit(name, value) for every label of a series, in order, until visit returns false.
template <typename Visit>
void ForEachLabel(wire::Cursor series, Visit visit) {
  bool haveName = false;
  uint32_t name = 0;
  ForEachReference(series, v2field::kLabelsRefs, [&](uint32_t reference) {
    if (!haveName) {
      name = reference;
      haveName = true;
      return true;
    }
    haveName = false;
    return visit(name, reference);
  });
}

// A series of a 2.0 request: its labels are references into the symbol table.
struct Series {
  wire::Cursor message;
  const SymbolTable& symbols;

  // Value of the first label named "__name__"; stops at the first match.
  bool findName(Span* found) const {
    bool hit = false;
    ForEachLabel(message, [&](uint32_t name, uint32_t value) {
      if (!Symbol(symbols, name).equals("__name__", 8)) return true;
      *found = Symbol(symbols, value);
      hit = true;
      return false;
    });
    return hit;
  }
  bool hasSamples() const { return walk::HasMessageField(message, v2field::kSamples); }
  void collectLabels(walk::SeriesLabels& labels) const {
    ForEachLabel(message, [&](uint32_t name, uint32_t value) {
      labels.add(Symbol(symbols, name), Symbol(symbols, value));
      return true;
    });
  }
  template <typename Visit>
  void forEachSample(Visit visit) const {
    walk::ForEachMessageField(message, v2field::kSamples, visit);
  }
};

}  // namespace

uint64_t ProcessEncodedWriteRequestV2(const char* data, size_t size, const SymbolTable& symbols) {
  if (g_prometheus.mappings.isEmpty()) return 0;
  walk::WalkState state;
  walk::ForEachMessageField(wire::Cursor(data, size), v2field::kTimeSeries, [&](wire::Cursor series) {
    if (WriteRequestsAbandoned()) return false;
    walk::ProcessSeries(Series{series, symbols}, state);
    return true;
  });
  return state.pushed;
}
