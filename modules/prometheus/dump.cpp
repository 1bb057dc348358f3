// Diagnostic dump of remote-write requests at debug level 9, for troubleshooting a sender:
// every series with labels, samples, exemplars and histogram summaries, then the metadata.
// It reads the checked request bytes in place, as the walk does: decoding into message objects
// would need the protobuf runtime in the module and many times the request's size in memory.
#include <string>

#include "dump_parts.h"
#include "prometheus_module.h"
#include "wire_cursor.h"
#include "write_request_wire.h"

namespace {

// Field numbers of the remote-write schema that the dump reads.
namespace field {
constexpr uint32_t kTimeSeries = 1, kMetadata = 3;                              // WriteRequest
constexpr uint32_t kLabels = 1, kSamples = 2, kExemplars = 3, kHistograms = 4;  // TimeSeries
constexpr uint32_t kLabelName = 1, kLabelValue = 2;                             // Label
constexpr uint32_t kExemplarLabels = 1, kExemplarValue = 2, kExemplarTimestamp = 3;
constexpr uint32_t kMetricType = 1, kFamilyName = 2, kHelp = 4, kUnit = 5;  // MetricMetadata
}  // namespace field

using dump::CountMessages;
using dump::ForEachField;
using dump::ForEachMessage;
using dump::ReadDouble;
using dump::ReadVarint;
using dump::Tag;

// A string field as C text: as with any C string, it ends at an embedded zero byte.
void ReadText(wire::Cursor& c, std::string* out) {
  wire::Cursor inner(nullptr, nullptr);
  if (c.readDelimited(&inner)) out->assign(reinterpret_cast<const char*>(inner.p), inner.remaining());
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

using dump::ReadPoint;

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

using dump::MetricTypeName;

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
    dump::DumpSamples(series, field::kSamples);
    DumpExemplars(series);
    dump::DumpHistograms(series, field::kHistograms);
    DUMP(L"");
  });
  if (metadata == 0) return;
  DUMP(L"Metadata:");
  ForEachMessage(request, field::kMetadata, DumpMetadataEntry);
}
