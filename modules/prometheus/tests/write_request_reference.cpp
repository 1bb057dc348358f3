// The walk and the diagnostic dump over a request decoded into libprotobuf's message objects:
// the reference that the module's reading of the wire format is compared with. Written
// against the generated accessors only, so it shares no reading code with what it checks.
#include "write_request_reference.h"

#include "prometheus_module.h"

// Every dump line is logged at debug level 9 under the module's tag, so none of it appears at
// level 8 or below.
#define DUMP(...) kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 9, __VA_ARGS__)

static void AppendLabels(StringBuffer& line, const google::protobuf::RepeatedPtrField<prometheus::Label>& labels) {
  bool first = true;
  for (const prometheus::Label& label : labels) {
    if (!first) line.append(L", ");
    first = false;
    // Labels are joined by ", " with quoted values, so two labels give __name__="up", job="node";
    // %hs writes the narrow strings' bytes into the wide line.
    line.appendFormattedString(L"%hs=\"%hs\"", label.name().c_str(), label.value().c_str());
  }
}

static void DumpSamples(const prometheus::TimeSeries& series) {
  // A series without samples writes no header at all; the exemplar and histogram dumps below do
  // the same.
  if (series.samples_size() == 0) return;
  DUMP(L"  Samples (%d):", series.samples_size());
  for (const prometheus::Sample& s : series.samples())
    DUMP(L"    [%s] %.2f", FormatTimestampMs(s.timestamp()).c_str(), s.value());
}

static void DumpExemplars(const prometheus::TimeSeries& series) {
  if (series.exemplars_size() == 0) return;
  DUMP(L"  Exemplars (%d):", series.exemplars_size());
  for (const prometheus::Exemplar& e : series.exemplars()) {
    StringBuffer line;
    line.appendFormattedString(L"    [%s] %.2f", FormatTimestampMs(e.timestamp()).c_str(), e.value());
    // The brace group is written only for exemplars that carry labels; an exemplar with only a
    // value prints just its timestamp and value.
    if (e.labels_size() > 0) {
      line.append(L" {");
      AppendLabels(line, e.labels());
      line.append(L"}");
    }
    DUMP(L"%s", line.cstr());
  }
}

static void DumpHistogramCount(const prometheus::Histogram& h) {
  // A non-zero integer count prints as an integer. A zero integer falls through, where count
  // becomes 0 and no line is written.
  if (h.count_case() == prometheus::Histogram::kCountInt && h.count_int() != 0) {
    DUMP(L"      Count: %llu", static_cast<unsigned long long>(h.count_int()));
    return;
  }
  // When neither member of the oneof is set, the count is also 0, so no line.
  double count = (h.count_case() == prometheus::Histogram::kCountFloat) ? h.count_float() : 0;
  if (!(count == 0))  // a NaN count is written too
    DUMP(L"      Count: %.2f", count);
}

static void DumpHistograms(const prometheus::TimeSeries& series) {
  if (series.histograms_size() == 0) return;
  DUMP(L"  Histograms (%d):", series.histograms_size());
  for (const prometheus::Histogram& h : series.histograms()) {
    DUMP(L"    [%s]", FormatTimestampMs(h.timestamp()).c_str());
    DUMP(L"      Sum: %.2f", h.sum());
    DumpHistogramCount(h);
    DUMP(L"      Schema: %d", h.schema());
    // Bucket lines depend on spans only, and the numbers are the sizes of the delta and count
    // arrays. One negative span with one delta prints "1 deltas, 0 counts".
    if (h.positive_spans_size() > 0)
      DUMP(L"      Positive buckets: %d deltas, %d counts", h.positive_deltas_size(), h.positive_counts_size());
    if (h.negative_spans_size() > 0)
      DUMP(L"      Negative buckets: %d deltas, %d counts", h.negative_deltas_size(), h.negative_counts_size());
  }
}

static const wchar_t* MetricTypeName(int type) {
  static const wchar_t* const names[] = {L"UNKNOWN",        L"COUNTER", L"GAUGE", L"HISTOGRAM",
                                         L"GAUGEHISTOGRAM", L"SUMMARY", L"INFO",  L"STATESET"};
  // Index 0 and anything outside 1 to 7 both give UNKNOWN, so an unset type prints "0 (UNKNOWN)".
  return (type >= 1 && type <= 7) ? names[type] : L"UNKNOWN";
}

static void DumpMetadata(const prometheus::WriteRequest& request) {
  if (request.metadata_size() == 0) return;
  DUMP(L"Metadata:");
  for (const prometheus::MetricMetadata& m : request.metadata()) {
    DUMP(L"  Metric: %hs", m.metric_family_name().c_str());
    DUMP(L"    Type: %d (%s)", static_cast<int>(m.type()), MetricTypeName(m.type()));
    // Empty help and unit lines are left out; a blank line closes each entry.
    if (!m.help().empty()) DUMP(L"    Help: %hs", m.help().c_str());
    if (!m.unit().empty()) DUMP(L"    Unit: %hs", m.unit().c_str());
    DUMP(L"");
  }
}

void DumpDecodedWriteRequest(const prometheus::WriteRequest& request) {
  DUMP(L"Number of timeseries: %d", request.timeseries_size());
  DUMP(L"Number of metadata: %d", request.metadata_size());
  int number = 0;
  for (const prometheus::TimeSeries& series : request.timeseries()) {
    // Series are numbered from 1, and the labels line is written even when the series has no
    // labels.
    DUMP(L"Timeseries %d:", ++number);
    StringBuffer labels(L"  Labels: ");
    AppendLabels(labels, series.labels());
    DUMP(L"%s", labels.cstr());
    DumpSamples(series);
    DumpExemplars(series);
    DumpHistograms(series);
    DUMP(L"");
  }
  DumpMetadata(request);
}

// Value of the first label with this name, or null.
static const char* FindLabel(const prometheus::TimeSeries& series, const char* name) {
  for (const prometheus::Label& label : series.labels()) {
    // The pointer refers to the message's own string, so it is usable only while the request
    // lives.
    if (label.name() == name) return label.value().c_str();
  }
  return nullptr;
}

void ProcessWriteRequest(const prometheus::WriteRequest& request) {
  // Without mappings the walk logs nothing, not even the missing-name lines.
  if (g_prometheus.mappings.isEmpty()) return;
  // A new log for each request, so an unmapped name is reported once per request however many
  // samples it has.
  UnmappedNameLog unmapped;
  for (const prometheus::TimeSeries& series : request.timeseries()) {
    const char* name = FindLabel(series, "__name__");
    if (name == nullptr) {
      kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Timeseries without __name__ label");
      continue;
    }
    // The lambda captures the series by reference, so the mapping can look up any label of the
    // series being walked.
    auto lookup = [&series](const char* labelName) { return FindLabel(series, labelName); };
    // A named series with no samples never reaches the mapping, so it is never reported as
    // unmapped.
    for (const prometheus::Sample& sample : series.samples())
      ApplyMetricMapping(name, sample.value(), lookup, &unmapped);
  }
}
