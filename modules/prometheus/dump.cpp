// Diagnostic dump of remote-write requests at debug level 9, for troubleshooting a sender:
// every series with labels, samples, exemplars and histogram summaries, then the metadata.
// It reads the checked request bytes in place, as the walk does: decoding into message objects
// would need the protobuf runtime in the module and many times the request's size in memory.
#include <string>

#include "prometheus.h"
#include "wire_cursor.h"
#include "write_request_wire.h"

#define DUMP(...) kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 9, __VA_ARGS__)

namespace {

// Field numbers of the remote-write schema that the dump reads.
namespace field {
constexpr uint32_t kTimeSeries = 1, kMetadata = 3;                              // WriteRequest
constexpr uint32_t kLabels = 1, kSamples = 2, kExemplars = 3, kHistograms = 4;  // TimeSeries
constexpr uint32_t kLabelName = 1, kLabelValue = 2;                             // Label
constexpr uint32_t kSampleValue = 1, kSampleTimestamp = 2;                      // Sample
constexpr uint32_t kExemplarLabels = 1, kExemplarValue = 2, kExemplarTimestamp = 3;
constexpr uint32_t kCountInt = 1, kCountFloat = 2, kSum = 3, kSchema = 4;  // Histogram
constexpr uint32_t kNegativeSpans = 8, kNegativeDeltas = 9, kNegativeCounts = 10;
constexpr uint32_t kPositiveSpans = 11, kPositiveDeltas = 12, kPositiveCounts = 13, kHistogramTimestamp = 15;
constexpr uint32_t kMetricType = 1, kFamilyName = 2, kHelp = 4, kUnit = 5;  // MetricMetadata
}  // namespace field

uint32_t Tag(uint32_t number, uint32_t wireType) { return (number << 3) | wireType; }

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

int CountMessages(wire::Cursor c, uint32_t number) {
  int count = 0;
  ForEachMessage(c, number, [&count](wire::Cursor) { count++; });
  return count;
}

// A string field as C text: as with any C string, it ends at an embedded zero byte.
void ReadText(wire::Cursor& c, std::string* out) {
  wire::Cursor inner(nullptr, nullptr);
  if (c.readDelimited(&inner)) out->assign(reinterpret_cast<const char*>(inner.p), inner.remaining());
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

// `name="value"` for every label of field `number`, separated by ", ".
void AppendLabels(StringBuffer& line, wire::Cursor message, uint32_t number) {
  bool first = true;
  std::string name, value;
  ForEachMessage(message, number, [&](wire::Cursor label) {
    name.clear();
    value.clear();
    ForEachField(label, [&](uint32_t tag, wire::Cursor& c) {
      if (tag == Tag(field::kLabelName, wire::LengthDelimited))
        ReadText(c, &name);
      else if (tag == Tag(field::kLabelValue, wire::LengthDelimited))
        ReadText(c, &value);
      else
        return false;
      return true;
    });
    if (!first) line.append(L", ");
    first = false;
    line.appendFormattedString(L"%hs=\"%hs\"", name.c_str(), value.c_str());
  });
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

void DumpSamples(wire::Cursor series) {
  int count = CountMessages(series, field::kSamples);
  if (count == 0) return;
  DUMP(L"  Samples (%d):", count);
  ForEachMessage(series, field::kSamples, [](wire::Cursor sample) {
    double value;
    int64_t timestamp;
    ReadPoint(sample, field::kSampleValue, field::kSampleTimestamp, &value, &timestamp);
    DUMP(L"    [%s] %.2f", FormatTimestampMs(timestamp).c_str(), value);
  });
}

void DumpExemplars(wire::Cursor series) {
  int count = CountMessages(series, field::kExemplars);
  if (count == 0) return;
  DUMP(L"  Exemplars (%d):", count);
  ForEachMessage(series, field::kExemplars, [](wire::Cursor exemplar) {
    double value;
    int64_t timestamp;
    ReadPoint(exemplar, field::kExemplarValue, field::kExemplarTimestamp, &value, &timestamp);
    StringBuffer line;
    line.appendFormattedString(L"    [%s] %.2f", FormatTimestampMs(timestamp).c_str(), value);
    if (CountMessages(exemplar, field::kExemplarLabels) > 0) {
      line.append(L" {");
      AppendLabels(line, exemplar, field::kExemplarLabels);
      line.append(L"}");
    }
    DUMP(L"%s", line.cstr());
  });
}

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

void DumpHistograms(wire::Cursor series) {
  int count = CountMessages(series, field::kHistograms);
  if (count == 0) return;
  DUMP(L"  Histograms (%d):", count);
  ForEachMessage(series, field::kHistograms, [](wire::Cursor message) {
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

void DumpMetadataEntry(wire::Cursor message) {
  int32_t type = 0;  // an open enum: any number is kept, cut to 32 bits
  std::string name, help, unit;
  ForEachField(message, [&](uint32_t tag, wire::Cursor& c) {
    if (tag == Tag(field::kMetricType, wire::Varint))
      type = static_cast<int32_t>(ReadVarint(c));
    else if (tag == Tag(field::kFamilyName, wire::LengthDelimited))
      ReadText(c, &name);
    else if (tag == Tag(field::kHelp, wire::LengthDelimited))
      ReadText(c, &help);
    else if (tag == Tag(field::kUnit, wire::LengthDelimited))
      ReadText(c, &unit);
    else
      return false;
    return true;
  });
  DUMP(L"  Metric: %hs", name.c_str());
  DUMP(L"    Type: %d (%s)", type, MetricTypeName(type));
  if (!help.empty()) DUMP(L"    Help: %hs", help.c_str());
  if (!unit.empty()) DUMP(L"    Unit: %hs", unit.c_str());
  DUMP(L"");
}

}  // namespace

void DumpWriteRequest(const char* data, size_t size) {
  wire::Cursor request(data, size);
  int metadata = CountMessages(request, field::kMetadata);
  DUMP(L"Number of timeseries: %d", CountMessages(request, field::kTimeSeries));
  DUMP(L"Number of metadata: %d", metadata);
  int number = 0;
  ForEachMessage(request, field::kTimeSeries, [&number](wire::Cursor series) {
    DUMP(L"Timeseries %d:", ++number);
    StringBuffer labels(L"  Labels: ");
    AppendLabels(labels, series, field::kLabels);
    DUMP(L"%s", labels.cstr());
    DumpSamples(series);
    DumpExemplars(series);
    DumpHistograms(series);
    DUMP(L"");
  });
  if (metadata == 0) return;
  DUMP(L"Metadata:");
  ForEachMessage(request, field::kMetadata, DumpMetadataEntry);
}
