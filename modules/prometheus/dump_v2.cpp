// Diagnostic dump of remote write 2.0 requests at debug level 9, in the style of the 1.0 dump:
// every series with its labels (names and values looked up in the symbol table), samples,
// exemplars, histogram summaries and its metadata. It reads the checked request in place.
#include <string>

#include "dump_parts.h"
#include "prometheus_module.h"
#include "write_request_v2.h"

namespace {

using namespace v2field;
using dump::ForEachField;
using dump::Tag;

// A symbol as C text: as with any C string, it ends at an embedded zero byte.
std::string SymbolText(const SymbolTable& symbols, uint32_t index) {
  const char* text;
  size_t length;
  symbols.at(index, &text, &length);
  return std::string(text, length);
}

// `name="value"` for every pair of references of field `number`, separated by ", ".
void AppendLabels(StringBuffer& line, wire::Cursor message, uint32_t number, const SymbolTable& symbols) {
  bool first = true, haveName = false;
  uint32_t name = 0;
  ForEachReference(message, number, [&](uint32_t reference) {
    if (!haveName) {
      name = reference;
      haveName = true;
      return true;
    }
    haveName = false;
    if (!first) line.append(L", ");
    first = false;
    line.appendFormattedString(L"%hs=\"%hs\"", SymbolText(symbols, name).c_str(),
                               SymbolText(symbols, reference).c_str());
    return true;
  });
}

bool HasReferences(wire::Cursor message, uint32_t number) {
  bool found = false;
  ForEachReference(message, number, [&found](uint32_t) { return !(found = true); });
  return found;
}

void DumpExemplars(wire::Cursor series, const SymbolTable& symbols) {
  int count = dump::CountMessages(series, kExemplars);
  if (count == 0) return;
  DUMP(L"  Exemplars (%d):", count);
  dump::ForEachMessage(series, kExemplars, [&symbols](wire::Cursor exemplar) {
    double value;
    int64_t timestamp;
    dump::ReadPoint(exemplar, kExemplarValue, kExemplarTimestamp, &value, &timestamp);
    StringBuffer line;
    line.appendFormattedString(L"    [%s] %.2f", FormatTimestampMs(timestamp).c_str(), value);
    if (HasReferences(exemplar, kExemplarLabelsRefs)) {
      line.append(L" {");
      AppendLabels(line, exemplar, kExemplarLabelsRefs, symbols);
      line.append(L"}");
    }
    DUMP(L"%s", line.cstr());
  });
}

// The series' metadata; a field given twice is one message, its fields' last values counting.
void DumpMetadata(wire::Cursor series, const SymbolTable& symbols) {
  bool present = false;
  int32_t type = 0;  // an open enum: any number is kept, cut to 32 bits
  uint32_t help = 0, unit = 0;
  dump::ForEachMessage(series, kMetadata, [&](wire::Cursor metadata) {
    present = true;
    ForEachField(metadata, [&](uint32_t tag, wire::Cursor& c) {
      if (tag == Tag(kMetricType, wire::Varint))
        type = static_cast<int32_t>(dump::ReadVarint(c));
      else if (tag == Tag(kHelpRef, wire::Varint))
        help = static_cast<uint32_t>(dump::ReadVarint(c));
      else if (tag == Tag(kUnitRef, wire::Varint))
        unit = static_cast<uint32_t>(dump::ReadVarint(c));
      else
        return false;
      return true;
    });
  });
  if (!present) return;
  std::string helpText = SymbolText(symbols, help), unitText = SymbolText(symbols, unit);
  DUMP(L"  Metadata:");
  DUMP(L"    Type: %d (%s)", type, dump::MetricTypeName(type));
  if (!helpText.empty()) DUMP(L"    Help: %hs", helpText.c_str());
  if (!unitText.empty()) DUMP(L"    Unit: %hs", unitText.c_str());
}

}  // namespace

void DumpWriteRequestV2(const char* data, size_t size, const SymbolTable& symbols) {
  wire::Cursor request(data, size);
  DUMP(L"Number of symbols: %d", static_cast<int>(symbols.size()));
  DUMP(L"Number of timeseries: %d", dump::CountMessages(request, kTimeSeries));
  int number = 0;
  dump::ForEachMessage(request, kTimeSeries, [&](wire::Cursor series) {
    DUMP(L"Timeseries %d:", ++number);
    StringBuffer labels(L"  Labels: ");
    AppendLabels(labels, series, kLabelsRefs, symbols);
    DUMP(L"%s", labels.cstr());
    dump::DumpSamples(series, kSamples);
    DumpExemplars(series, symbols);
    dump::DumpHistograms(series, kHistograms);
    DumpMetadata(series, symbols);
    DUMP(L"");
  });
}
