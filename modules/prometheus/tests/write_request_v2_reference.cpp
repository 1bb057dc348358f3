// The checks, the walk and the dump of a 2.0 request decoded into libprotobuf's message objects:
// the reference that the module's in-place reading is compared with. Written against the
// generated accessors only, so it shares no reading code with what it checks.
#include "write_request_v2_reference.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "prometheus_module.h"

// Every line of the dump goes out through this macro at debug level 9 on the Prometheus tag, which
// is the level the oracle checks before it calls DumpDecodedWriteRequestV2.
#define DUMP(...) kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 9, __VA_ARGS__)

namespace {

// Formats the refusal reasons into a 256-character buffer, so snprintf cuts any longer text to 255
// characters; the reasons built here stay far shorter.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[256];
  snprintf(text, sizeof(text), format, args...);
  return text;
}

// The first series (or exemplar of it) whose label references do not come in pairs.
std::string PairingFault(const v2::Request& request) {
  // Series are numbered from 1 in message order, as in "series 2" of the reasons.
  int number = 0;
  for (const v2::TimeSeries& series : request.timeseries()) {
    number++;
    // An odd count leaves a name without a value: refs {1,2,3} give "Odd number of label
    // references (3) in series 1".
    uint64_t labels = static_cast<uint64_t>(series.labels_refs_size());
    if (labels % 2 != 0) return Format("Odd number of label references (%" PRIu64 ") in series %d", labels, number);
    // Exemplars are numbered from 1 within their series and are checked before the next series, so
    // the first fault in message order is the one reported.
    int exemplar = 0;
    for (const v2::Exemplar& e : series.exemplars()) {
      exemplar++;
      uint64_t refs = static_cast<uint64_t>(e.labels_refs_size());
      if (refs % 2 != 0)
        return Format("Odd number of label references (%" PRIu64 ") in exemplar %d of series %d", refs, exemplar,
                      number);
    }
  }
  // An empty string means no fault, which is what the caller tests with reason.empty().
  return "";
}

// Every symbol index a series uses: its labels, its exemplars' labels, its metadata's texts.
std::vector<uint32_t> References(const v2::TimeSeries& series) {
  // Series labels come first, then exemplar labels, then help and unit only when metadata is
  // present; metadata with unset refs adds 0 and 0, which an empty table cannot hold.
  std::vector<uint32_t> refs(series.labels_refs().begin(), series.labels_refs().end());
  for (const v2::Exemplar& e : series.exemplars()) refs.insert(refs.end(), e.labels_refs().begin(), e.labels_refs().end());
  if (series.has_metadata()) {
    refs.push_back(series.metadata().help_ref());
    refs.push_back(series.metadata().unit_ref());
  }
  return refs;
}

std::string RangeFault(const v2::Request& request) {
  uint32_t symbols = static_cast<uint32_t>(request.symbols_size());
  int number = 0;
  for (const v2::TimeSeries& series : request.timeseries()) {
    number++;
    uint32_t largest = 0;
    bool outside = false;
    // The reason names the largest reference of the first failing series, not the first bad one.
    // That value is itself out of range, because it is at least the offending one: {1,2,3,9} with
    // 5 symbols reports 9.
    for (uint32_t ref : References(series)) {
      largest = std::max(largest, ref);
      outside = outside || ref >= symbols;
    }
    if (outside)
      return Format("Symbol reference %" PRIu32 " out of range in series %d (%" PRIu32 " symbols)", largest, number,
                    symbols);
  }
  return "";
}

// The oracle runs the walk and the dump only after the check accepted, so every index passed here
// is inside the table.
const std::string& Symbol(const v2::Request& request, uint32_t index) { return request.symbols(static_cast<int>(index)); }

// Value of the first label with this name, or null.
const char* FindLabel(const v2::Request& request, const v2::TimeSeries& series, const char* name) {
  // Steps over name/value pairs and returns the first match, so with two __name__ labels the first
  // one wins.
  for (int i = 0; i + 1 < series.labels_refs_size(); i += 2)
    if (Symbol(request, series.labels_refs(i)) == name) return Symbol(request, series.labels_refs(i + 1)).c_str();
  return nullptr;
}

void AppendLabels(StringBuffer& line, const v2::Request& request,
                  const google::protobuf::RepeatedField<uint32_t>& refs) {
  // A separator goes before every pair but the first; empty refs append nothing, leaving a bare "
  // Labels: " line.
  for (int i = 0; i + 1 < refs.size(); i += 2) {
    if (i > 0) line.append(L", ");
    line.appendFormattedString(L"%hs=\"%hs\"", Symbol(request, refs.Get(i)).c_str(),
                               Symbol(request, refs.Get(i + 1)).c_str());
  }
}

void DumpSeriesPoints(const v2::Request& request, const v2::TimeSeries& series) {
  if (series.samples_size() > 0) {
    DUMP(L"  Samples (%d):", series.samples_size());
    for (const v2::Sample& s : series.samples())
      DUMP(L"    [%s] %.2f", FormatTimestampMs(s.timestamp()).c_str(), s.value());
  }
  if (series.exemplars_size() == 0) return;
  DUMP(L"  Exemplars (%d):", series.exemplars_size());
  for (const v2::Exemplar& e : series.exemplars()) {
    StringBuffer line;
    line.appendFormattedString(L"    [%s] %.2f", FormatTimestampMs(e.timestamp()).c_str(), e.value());
    // An exemplar without labels gets no braces, e.g. "[...] 2.00".
    if (e.labels_refs_size() > 0) {
      line.append(L" {");
      AppendLabels(line, request, e.labels_refs());
      line.append(L"}");
    }
    DUMP(L"%s", line.cstr());
  }
}

void DumpHistogram(const v2::Histogram& h) {
  DUMP(L"    [%s]", FormatTimestampMs(h.timestamp()).c_str());
  DUMP(L"      Sum: %.2f", h.sum());
  // A zero integer count falls to the else branch, where it reads as 0 and is not written. A float
  // count is written with two decimals.
  if (h.count_case() == v2::Histogram::kCountInt && h.count_int() != 0) {
    DUMP(L"      Count: %llu", static_cast<unsigned long long>(h.count_int()));
  } else {
    double count = h.count_case() == v2::Histogram::kCountFloat ? h.count_float() : 0;
    if (!(count == 0)) DUMP(L"      Count: %.2f", count);  // a NaN count is written too
  }
  DUMP(L"      Schema: %d", h.schema());
  if (h.positive_spans_size() > 0)
    DUMP(L"      Positive buckets: %d deltas, %d counts", h.positive_deltas_size(), h.positive_counts_size());
  if (h.negative_spans_size() > 0)
    DUMP(L"      Negative buckets: %d deltas, %d counts", h.negative_deltas_size(), h.negative_counts_size());
}

// Index 0 and any value outside 1..7 both give "UNKNOWN"; a type off the enum can arrive from the
// wire.
const wchar_t* MetricTypeName(int type) {
  static const wchar_t* const names[] = {L"UNKNOWN",        L"COUNTER", L"GAUGE", L"HISTOGRAM",
                                         L"GAUGEHISTOGRAM", L"SUMMARY", L"INFO",  L"STATESET"};
  return (type >= 1 && type <= 7) ? names[type] : L"UNKNOWN";
}

void DumpMetadata(const v2::Request& request, const v2::TimeSeries& series) {
  if (!series.has_metadata()) return;
  const v2::Metadata& m = series.metadata();
  DUMP(L"  Metadata:");
  DUMP(L"    Type: %d (%s)", static_cast<int>(m.type()), MetricTypeName(m.type()));
  // Unset refs are 0 and name the first symbol, which the check requires to be empty, so missing
  // help or unit prints no line.
  const std::string& help = Symbol(request, m.help_ref());
  const std::string& unit = Symbol(request, m.unit_ref());
  if (!help.empty()) DUMP(L"    Help: %hs", help.c_str());
  if (!unit.empty()) DUMP(L"    Unit: %hs", unit.c_str());
}

}  // namespace

WriteRequestV2Result CheckDecodedWriteRequestV2(const v2::Request& request) {
  WriteRequestV2Result result;
  // The symbol bound is tested before any other check; the tests show MAX_SYMBOLS as 16777216.
  if (static_cast<uint32_t>(request.symbols_size()) > MAX_SYMBOLS) {
    result.reason = Format("Too many symbols (%d, at most %" PRIu32 ")", request.symbols_size(), MAX_SYMBOLS);
    return result;
  }
  // The order is pairing, then the first symbol, then ranges, and the first fault found is
  // returned, so odd references beat a reference past the table.
  result.reason = PairingFault(request);
  // An empty table is allowed; only a table with entries must start with "".
  if (result.reason.empty() && request.symbols_size() > 0 && !request.symbols(0).empty())
    result.reason = "First symbol is not the empty string";
  if (result.reason.empty()) result.reason = RangeFault(request);
  if (!result.reason.empty()) return result;
  result.accepted = true;
  // Counts cover every series, mapped, unnamed or not.
  for (const v2::TimeSeries& series : request.timeseries()) {
    result.samples += static_cast<uint64_t>(series.samples_size());
    result.histograms += static_cast<uint64_t>(series.histograms_size());
    result.exemplars += static_cast<uint64_t>(series.exemplars_size());
  }
  return result;
}

void ProcessWriteRequestV2(const v2::Request& request) {
  // Without mappings nothing is walked, not even the log line for a series without a name.
  if (g_prometheus.mappings.isEmpty()) return;
  UnmappedNameLog unmapped;
  for (const v2::TimeSeries& series : request.timeseries()) {
    const char* name = FindLabel(request, series, "__name__");
    if (name == nullptr) {
      kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Timeseries without __name__ label");
      continue;
    }
    // The lambda holds references to request and series, so it is only valid during the call it is
    // passed to.
    auto lookup = [&request, &series](const char* labelName) { return FindLabel(request, series, labelName); };
    // Each sample is handed over on its own, in order; histograms and exemplars are never passed
    // on.
    for (const v2::Sample& sample : series.samples()) ApplyMetricMapping(name, sample.value(), lookup, &unmapped);
  }
}

void DumpDecodedWriteRequestV2(const v2::Request& request) {
  DUMP(L"Number of symbols: %d", request.symbols_size());
  DUMP(L"Number of timeseries: %d", request.timeseries_size());
  int number = 0;
  for (const v2::TimeSeries& series : request.timeseries()) {
    // Series are numbered from 1, and each block ends with an empty line.
    DUMP(L"Timeseries %d:", ++number);
    StringBuffer labels(L"  Labels: ");
    AppendLabels(labels, request, series.labels_refs());
    DUMP(L"%s", labels.cstr());
    DumpSeriesPoints(request, series);
    if (series.histograms_size() > 0) {
      DUMP(L"  Histograms (%d):", series.histograms_size());
      for (const v2::Histogram& h : series.histograms()) DumpHistogram(h);
    }
    DumpMetadata(request, series);
    DUMP(L"");
  }
}
