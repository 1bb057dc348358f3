// The parts of the diagnostic dump that remote write 1.0 and 2.0 share: samples and histograms
// are the same messages in both (only their field numbers in a series differ), and so are the
// lines written for them.
#pragma once

#include <cstdint>
#include <string>

#include "prometheus_module.h"
#include "wire_cursor.h"

#define DUMP(...) kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 9, __VA_ARGS__)

namespace dump {

inline uint32_t Tag(uint32_t number, uint32_t wireType) { return (number << 3) | wireType; }

// Calls handle(tag, cursor) for every field of a message; a field the handler does not take
// (it returns false without moving the cursor) is skipped. The request was checked as a whole
// before, so a read error cannot occur; it would only end the loop, as a shutdown does.
template <typename Handle>
void ForEachField(wire::Cursor c, Handle handle) {
  uint32_t tag;
  while (!WriteRequestsAbandoned() && c.readTag(&tag)) {
    if (!handle(tag, c) && !wire::SkipField(c, tag, wire::kMaxDepth)) return;
  }
}

// Calls visit(contents) for every embedded message of field `number`.
template <typename Visit>
void ForEachMessage(wire::Cursor c, uint32_t number, Visit visit) {
  ForEachField(c, [&](uint32_t tag, wire::Cursor& at) {
    if (tag != Tag(number, wire::LengthDelimited)) return false;
    wire::Cursor inner(nullptr, nullptr);
    if (at.readDelimited(&inner)) visit(inner);
    return true;
  });
}

int CountMessages(wire::Cursor c, uint32_t number);
uint64_t ReadVarint(wire::Cursor& c);
double ReadDouble(wire::Cursor& c);
// Value and timestamp of a sample or an exemplar; a field given twice keeps its last value.
void ReadPoint(wire::Cursor message, uint32_t valueField, uint32_t timestampField, double* value, int64_t* timestamp);

// "  Samples (%d):" and a line per sample, for the samples of field `number` of a series.
void DumpSamples(wire::Cursor series, uint32_t number);
// "  Histograms (%d):" and the summary of each histogram of field `number` of a series.
void DumpHistograms(wire::Cursor series, uint32_t number);
// The name of a metric type, "UNKNOWN" for 0 and for any number without a name.
const wchar_t* MetricTypeName(int32_t type);

}  // namespace dump
