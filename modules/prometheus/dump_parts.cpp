// The parts of the diagnostic dump shared by remote write 1.0 and 2.0 (dump.cpp, dump_v2.cpp).
#include "dump_parts.h"

namespace {

// Field numbers of Sample and Histogram, the same in both versions.
namespace field {
constexpr uint32_t kSampleValue = 1, kSampleTimestamp = 2;                 // Sample
constexpr uint32_t kCountInt = 1, kCountFloat = 2, kSum = 3, kSchema = 4;  // Histogram
constexpr uint32_t kNegativeSpans = 8, kNegativeDeltas = 9, kNegativeCounts = 10;
constexpr uint32_t kPositiveSpans = 11, kPositiveDeltas = 12, kPositiveCounts = 13, kHistogramTimestamp = 15;
}  // namespace field

using dump::ReadDouble;
using dump::ReadVarint;
using dump::Tag;

// What the dump shows of a histogram. count_int and count_float share a oneof: the one given
// last is the one set.
struct HistogramSummary {
  enum { NoCount, IntCount, FloatCount } countCase = NoCount;
  uint64_t countInt = 0;
  double countFloat = 0;
  double sum = 0;
  int32_t schema = 0;
  int64_t timestamp = 0;
  int negativeSpans = 0, negativeDeltas = 0, negativeCounts = 0;
  int positiveSpans = 0, positiveDeltas = 0, positiveCounts = 0;
};

// Elements of a repeated scalar field: one per field in the unpacked form, all the values of
// its contents in the packed form.
void CountVarints(wire::Cursor& c, uint32_t tag, int* count) {
  if ((tag & 7) == wire::Varint) {
    c.skipVarint();
    (*count)++;
    return;
  }
  wire::Cursor packed(nullptr, nullptr);
  if (!c.readDelimited(&packed)) return;
  while (!packed.atEnd() && packed.skipVarint()) (*count)++;
}

void CountDoubles(wire::Cursor& c, uint32_t tag, int* count) {
  if ((tag & 7) == wire::Fixed64) {
    c.skip(8);
    (*count)++;
    return;
  }
  wire::Cursor packed(nullptr, nullptr);
  if (c.readDelimited(&packed)) *count += static_cast<int>(packed.remaining() / 8);
}

// Reads the histogram field the tag introduces into h; false for a field the dump ignores.
bool ReadHistogramField(wire::Cursor& c, uint32_t tag, HistogramSummary* h) {
  uint32_t number = tag >> 3, type = tag & 7;
  bool delimited = type == wire::LengthDelimited;
  wire::Cursor ignored(nullptr, nullptr);
  if (tag == Tag(field::kCountInt, wire::Varint)) {
    h->countCase = HistogramSummary::IntCount;
    h->countInt = ReadVarint(c);
  } else if (tag == Tag(field::kCountFloat, wire::Fixed64)) {
    h->countCase = HistogramSummary::FloatCount;
    h->countFloat = ReadDouble(c);
  } else if (tag == Tag(field::kSum, wire::Fixed64)) {
    h->sum = ReadDouble(c);
  } else if (tag == Tag(field::kSchema, wire::Varint)) {
    uint32_t zigzag = static_cast<uint32_t>(ReadVarint(c));  // sint32: the low 32 bits, zigzag-encoded
    h->schema = static_cast<int32_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1));
  } else if (tag == Tag(field::kHistogramTimestamp, wire::Varint)) {
    h->timestamp = static_cast<int64_t>(ReadVarint(c));
  } else if (tag == Tag(field::kNegativeSpans, wire::LengthDelimited) && c.readDelimited(&ignored)) {
    h->negativeSpans++;
  } else if (tag == Tag(field::kPositiveSpans, wire::LengthDelimited) && c.readDelimited(&ignored)) {
    h->positiveSpans++;
  } else if ((number == field::kNegativeDeltas || number == field::kPositiveDeltas) &&
             (delimited || type == wire::Varint)) {
    CountVarints(c, tag, number == field::kNegativeDeltas ? &h->negativeDeltas : &h->positiveDeltas);
  } else if ((number == field::kNegativeCounts || number == field::kPositiveCounts) &&
             (delimited || type == wire::Fixed64)) {
    CountDoubles(c, tag, number == field::kNegativeCounts ? &h->negativeCounts : &h->positiveCounts);
  } else {
    return false;
  }
  return true;
}

void DumpHistogramCount(const HistogramSummary& h) {
  if (h.countCase == HistogramSummary::IntCount && h.countInt != 0) {
    DUMP(L"      Count: %llu", static_cast<unsigned long long>(h.countInt));
    return;
  }
  double count = h.countCase == HistogramSummary::FloatCount ? h.countFloat : 0;
  if (!(count == 0))  // a NaN count is written too
    DUMP(L"      Count: %.2f", count);
}

}  // namespace

namespace dump {

int CountMessages(wire::Cursor c, uint32_t number) {
  int count = 0;
  ForEachMessage(c, number, [&count](wire::Cursor) { count++; });
  return count;
}

uint64_t ReadVarint(wire::Cursor& c) {
  uint64_t value = 0;
  c.readVarint(&value);
  return value;
}

double ReadDouble(wire::Cursor& c) {
  uint64_t bits = 0;
  c.readFixed64(&bits);
  return wire::DoubleFromBits(bits);
}

// Value and timestamp of a sample or an exemplar; a field given twice keeps its last value.
void ReadPoint(wire::Cursor message, uint32_t valueField, uint32_t timestampField, double* value, int64_t* timestamp) {
  *value = 0;
  *timestamp = 0;
  ForEachField(message, [&](uint32_t tag, wire::Cursor& c) {
    if (tag == Tag(valueField, wire::Fixed64))
      *value = ReadDouble(c);
    else if (tag == Tag(timestampField, wire::Varint))
      *timestamp = static_cast<int64_t>(ReadVarint(c));
    else
      return false;
    return true;
  });
}

void DumpSamples(wire::Cursor series, uint32_t number) {
  int count = CountMessages(series, number);
  if (count == 0) return;
  DUMP(L"  Samples (%d):", count);
  ForEachMessage(series, number, [](wire::Cursor sample) {
    double value;
    int64_t timestamp;
    ReadPoint(sample, field::kSampleValue, field::kSampleTimestamp, &value, &timestamp);
    DUMP(L"    [%s] %.2f", FormatTimestampMs(timestamp).c_str(), value);
  });
}

void DumpHistograms(wire::Cursor series, uint32_t number) {
  int count = CountMessages(series, number);
  if (count == 0) return;
  DUMP(L"  Histograms (%d):", count);
  ForEachMessage(series, number, [](wire::Cursor message) {
    HistogramSummary h;
    ForEachField(message, [&h](uint32_t tag, wire::Cursor& c) { return ReadHistogramField(c, tag, &h); });
    DUMP(L"    [%s]", FormatTimestampMs(h.timestamp).c_str());
    DUMP(L"      Sum: %.2f", h.sum);
    DumpHistogramCount(h);
    DUMP(L"      Schema: %d", h.schema);
    if (h.positiveSpans > 0) DUMP(L"      Positive buckets: %d deltas, %d counts", h.positiveDeltas, h.positiveCounts);
    if (h.negativeSpans > 0) DUMP(L"      Negative buckets: %d deltas, %d counts", h.negativeDeltas, h.negativeCounts);
  });
}

const wchar_t* MetricTypeName(int32_t type) {
  static const wchar_t* const names[] = {L"UNKNOWN",        L"COUNTER", L"GAUGE", L"HISTOGRAM",
                                         L"GAUGEHISTOGRAM", L"SUMMARY", L"INFO",  L"STATESET"};
  return (type >= 1 && type <= 7) ? names[type] : L"UNKNOWN";
}

}  // namespace dump
