// Remote write 2.0 bodies: which version a request speaks, samples pushed exactly as the same
// content sent as 1.0, what is only counted, the refusals of malformed references, the dump.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "prometheus_module.h"
#include "test_support.h"
#include "write_request_v2.h"

namespace {

namespace v2 = io::prometheus::write::v2;

// A missing or proto-less Content-Type means 1.0, whatever the media type. The media type, the
// parameter name and the encoding ignore case and surrounding blanks. The proto value is compared
// exactly, so a lowercase "request" is refused. A quoted value may carry a backslash escape. Two
// proto parameters, an empty unquoted value, several encodings and "identity" are all refused.
TEST(RemoteWriteNegotiation, ChoosesTheVersionFromTheHeaders) {
  const char* kMessage =
      "Unsupported remote write message (accepted: proto=prometheus.WriteRequest, proto=io.prometheus.write.v2.Request)";
  const char* kEncoding = "Unsupported Content-Encoding (accepted: snappy)";
  const char* kMalformed = "Malformed Content-Type";
  const char* v1 = "1.0";
  const char* v2 = "2.0";
  const struct {
    const char* type;
    const char* encoding;
    const char* expected;  // "1.0", "2.0" or the refusal
  } cases[] = {
      {nullptr, nullptr, v1},  // what older senders and tools send
      {"", " ", v1},
      {nullptr, "snappy", v1},
      {"application/x-protobuf", "snappy", v1},
      {"application/x-www-form-urlencoded", nullptr, v1},  // curl's default
      {"application/x-protobuf;proto=prometheus.WriteRequest", "snappy", v1},
      {"application/x-protobuf;proto=io.prometheus.write.v2.Request", "snappy", v2},
      {"Application/X-Protobuf ;\tPROTO=\"io.prometheus.write.v2.Request\" ", "SNAPPY", v2},
      {"application/x-protobuf; charset=utf-8;; proto=io.prometheus.write.v2.Request;", " Snappy ", v2},
      {"application/x-protobuf;proto=\"io.prometheus.write.v2.\\Request\"", nullptr, v2},
      {"application/x-protobuf;proto=io.prometheus.write.v2.request", "snappy", kMessage},
      {"application/x-protobuf;proto=prometheus.ReadRequest", "snappy", kMessage},
      {"application/x-protobuf;proto=", "snappy", kMalformed},
      {"application/x-protobuf;proto=\"\"", "snappy", kMessage},
      {"application/x-protobuf;proto=prometheus.WriteRequest;proto=io.prometheus.write.v2.Request", nullptr, kMessage},
      {"application/x-protobuf", "gzip", kEncoding},
      {"application/x-protobuf;proto=io.prometheus.write.v2.Request", "snappy, gzip", kEncoding},
      {nullptr, "identity", kEncoding},
      {"application/x-protobuf;proto", "snappy", kMalformed},
      {"application/x-protobuf;proto=\"io.prometheus.write.v2.Request", "snappy", kMalformed},
      {"application/x-protobuf;proto=io.prometheus.write.v2.Request junk", "snappy", kMalformed},
      {"x-protobuf", "snappy", kMalformed},
      {"application/", "snappy", kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "(none)") + " | " + (c.encoding ? c.encoding : "(none)"));
    // The version starts as V2, so a 1.0 result proves that the function wrote V1 rather than
    // leaving the variable alone.
    RemoteWriteVersion version = RemoteWriteVersion::V2;
    const char* refusal = ChooseRemoteWriteVersion(c.type, c.encoding, &version);
    // The refusal or the chosen version is folded into one string, so each row checks both with a
    // single comparison.
    std::string outcome = refusal != nullptr ? refusal : version == RemoteWriteVersion::V1 ? v1 : v2;
    EXPECT_EQ(outcome, c.expected);
  }
}

class PrometheusWriteRequestV2Test : public ::testing::Test {
protected:
  // Clearing module state keeps mappings and captured pushes from one test out of the next.
  void TearDown() override { PrometheusClearState(); }
  // Serializes the message and compresses it for the body handler, so every test also goes through
  // decompression.
  static WriteRequestV2Result Handle(const v2::Request& request) {
    std::string body = Compress(request.SerializeAsString());
    return HandleWriteRequestV2Body(body.data(), body.size());
  }
  // A number is rendered by to_wstring with six decimals, e.g. "Requests(h:1) = 10.000000"; a text
  // is rendered in quotes.
  std::vector<std::wstring> Pushes() const {
    std::vector<std::wstring> out;
    for (const Push& p : pushes.pushes())
      out.push_back(p.name + L" = " + (p.isDouble ? std::to_wstring(p.number) : L"'" + p.text + L"'"));
    return out;
  }
  LogCapture log{8};
  PushCapture pushes;
};

// The content of the 1.0 mapping test sent once as 1.0 and once as 2.0: the same pushes and
// the same log lines, in the same order.
TEST_F(PrometheusWriteRequestV2Test, SamplesArePushedExactlyAsTheSameContentIn1_0) {
  // The mappings cover label order, a second mapping for the same name, a second group of labels,
  // an empty label list and a bracketed name that contains a colon.
  LoadMappingsFromText(
      "[Prometheus]\n"
      "Metric = up:Target.Up:instance,job\n"
      "Metric = up:Shadowed:instance\n"
      "Metric = build:Build.Info:instance:job,env\n"
      "Metric = empty:Empty.Args:\n"
      "Metric = [rule:rate5m]:Rule.Rate:job\n");
  prometheus::WriteRequest request;
  // The series cover a missing __name__, duplicate names and labels, unmapped names, quoting in a
  // value and a series with no samples.
  AddSeries(&request, {{"__name__", "up"}, {"job", "node"}, {"instance", "host1:80"}}, {1});
  AddSeries(&request, {{"__name__", "up"}, {"instance", "host1:80"}}, {0});
  AddSeries(&request, {{"__name__", "up"}}, {1, 2, 3});
  AddSeries(&request, {{"instance", "x"}}, {5});
  AddSeries(&request, {{"__name__", "build"}, {"job", "node"}, {"instance", "h"}}, {1});
  AddSeries(&request, {{"__name__", "empty"}, {"instance", "h"}}, {0.25});
  AddSeries(&request, {{"__name__", "other"}, {"a", "1"}}, {1, 2, 3});
  AddSeries(&request, {{"__name__", "other"}, {"a", "2"}}, {4});
  AddSeries(&request, {{"__name__", "rule:rate5m"}, {"job", "a(1)\"q\""}}, {-2.5});
  AddSeries(&request, {{"__name__", "up"}, {"__name__", "other"}, {"instance", "i1"}, {"instance", "i2"}}, {4});
  AddSeries(&request, {{"__name__", "up"}, {"instance", "no samples"}}, {});

  log.clear();
  const std::string v1 = MakeBody(request);
  ASSERT_TRUE(HandleWriteRequestBody(v1.data(), v1.size()));
  const std::vector<std::wstring> linesV1 = log.lines(), pushesV1 = Pushes();
  // The captured pushes accumulate, so the nine 1.0 pushes stay at the front when the 2.0 run adds
  // its own.
  ASSERT_EQ(pushesV1.size(), 9u);

  log.clear();
  WriteRequestV2Result result = Handle(ToV2(request));
  EXPECT_TRUE(result.accepted) << result.reason;
  EXPECT_EQ(log.lines(), linesV1);
  std::vector<std::wstring> all = Pushes();
  // Only the pushes after the first nine are compared, which are the ones the 2.0 request
  // produced.
  EXPECT_EQ(std::vector<std::wstring>(all.begin() + 9, all.end()), pushesV1);
  // Every sample of the request counts as written, mapped or not.
  EXPECT_EQ(result.samples, 14u);
  EXPECT_EQ(result.histograms, 0u);
  EXPECT_EQ(result.exemplars, 0u);
}

// A request with everything 2.0 carries: histograms, exemplars and metadata are counted and
// shown in the dump, only samples are pushed.
TEST_F(PrometheusWriteRequestV2Test, HistogramsExemplarsAndMetadataAreCountedAndDumpedNotPushed) {
  LoadMappingsFromText("[Prometheus]\nMetric = requests_total:Requests:instance\nMetric = latency:Latency:\n");
  v2::Request request;
  // Interning "" first makes symbol 0 the empty string, which the check requires.
  Intern(&request, "");
  auto labels = [&request](v2::TimeSeries* s, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) s->add_labels_refs(Intern(&request, t));
  };
  v2::TimeSeries* counter = request.add_timeseries();
  labels(counter, {"__name__", "requests_total", "instance", "h:1"});
  for (double v : {10.0, 12.5}) {
    v2::Sample* s = counter->add_samples();
    s->set_value(v);
    s->set_timestamp(1700000000000);
  }
  v2::Exemplar* e = counter->add_exemplars();
  e->set_value(1.5);
  e->set_timestamp(1700000000000);
  e->add_labels_refs(Intern(&request, "trace_id"));
  e->add_labels_refs(Intern(&request, "abc"));
  // The second exemplar has only a value, so its timestamp is 0 and its dump line has no braces.
  counter->add_exemplars()->set_value(2);
  counter->mutable_metadata()->set_type(v2::Metadata::METRIC_TYPE_COUNTER);
  counter->mutable_metadata()->set_help_ref(Intern(&request, "Requests served."));
  v2::TimeSeries* latency = request.add_timeseries();
  labels(latency, {"__name__", "latency"});
  v2::Histogram* h = latency->add_histograms();
  h->set_count_int(7);
  h->set_sum(3.25);
  // Schema is signed, so -2 is dumped as "Schema: -2".
  h->set_schema(-2);
  h->set_timestamp(1700000000000);
  // One positive span with two deltas and no counts dumps as "2 deltas, 0 counts".
  h->add_positive_spans()->set_length(2);
  h->add_positive_deltas(3);
  h->add_positive_deltas(1);
  latency->mutable_metadata()->set_type(v2::Metadata::METRIC_TYPE_HISTOGRAM);
  // Only unit_ref is set, so help_ref stays 0, names the empty symbol and produces no Help line.
  latency->mutable_metadata()->set_unit_ref(Intern(&request, "seconds"));

  // Level 9 turns the dump on for this request.
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 9);
  log.clear();
  WriteRequestV2Result result = Handle(request);
  ASSERT_TRUE(result.accepted) << result.reason;
  EXPECT_EQ(result.samples, 2u);
  EXPECT_EQ(result.histograms, 1u);
  EXPECT_EQ(result.exemplars, 2u);
  // The latency series has a mapping but only a histogram, so only the counter's two samples are
  // pushed.
  EXPECT_EQ(Pushes(), (std::vector<std::wstring>{L"Requests(h:1) = 10.000000", L"Requests(h:1) = 12.500000"}));
  const std::wstring time = L"[" + std::wstring(FormatTimestampMs(1700000000000).c_str()) + L"]";
  std::vector<std::wstring> dump;
  for (const std::wstring& line : log.lines())
    if (line.rfind(L"D9 ", 0) == 0) dump.push_back(line.substr(3));
  EXPECT_EQ(dump, (std::vector<std::wstring>{
                      L"Number of symbols: 10",
                      L"Number of timeseries: 2",
                      L"Timeseries 1:",
                      L"  Labels: __name__=\"requests_total\", instance=\"h:1\"",
                      L"  Samples (2):",
                      L"    " + time + L" 10.00",
                      L"    " + time + L" 12.50",
                      L"  Exemplars (2):",
                      L"    " + time + L" 1.50 {trace_id=\"abc\"}",
                      L"    [" + std::wstring(FormatTimestampMs(0).c_str()) + L"] 2.00",
                      L"  Metadata:",
                      L"    Type: 1 (COUNTER)",
                      L"    Help: Requests served.",
                      L"",
                      L"Timeseries 2:",
                      L"  Labels: __name__=\"latency\"",
                      L"  Histograms (1):",
                      L"    " + time,
                      L"      Sum: 3.25",
                      L"      Count: 7",
                      L"      Schema: -2",
                      L"      Positive buckets: 2 deltas, 0 counts",
                      L"  Metadata:",
                      L"    Type: 3 (HISTOGRAM)",
                      L"    Unit: seconds",
                      L"",
                  }));
}

// Every malformed reference refuses the whole request with its reason, and nothing of it is
// pushed, not even the valid series before the fault.
TEST_F(PrometheusWriteRequestV2Test, MalformedReferencesRefuseTheWholeRequest) {
  LoadMappingsFromText("[Prometheus]\nMetric = up:Up:instance\n");
  // Each case spoils a fresh copy of this valid request, whose one series would otherwise push
  // Up(h1).
  auto base = [] {  // symbols: "", __name__, up, instance, h1
    v2::Request r;
    for (const char* s : {"", "__name__", "up", "instance", "h1"}) r.add_symbols(s);
    v2::TimeSeries* good = r.add_timeseries();
    for (uint32_t ref : {1, 2, 3, 4}) good->add_labels_refs(ref);
    good->add_samples()->set_value(1);
    return r;
  };
  const struct {
    const char* name;
    std::function<void(v2::Request*)> spoil;
    const char* reason;
  } cases[] = {
      {"odd label count", [](v2::Request* r) { r->add_timeseries()->add_labels_refs(1); },
       "Odd number of label references (1) in series 2"},
      {"odd exemplar label count",
       [](v2::Request* r) {
         v2::TimeSeries* s = r->mutable_timeseries(0);
         // The first exemplar has no references, which is a valid even count, so the fault is
         // reported in exemplar 2.
         s->add_exemplars();
         s->add_exemplars()->add_labels_refs(3);
       },
       "Odd number of label references (1) in exemplar 2 of series 1"},
      {"first symbol not empty", [](v2::Request* r) { r->set_symbols(0, "x"); }, "First symbol is not the empty string"},
      {"label reference past the table",
       [](v2::Request* r) {
         v2::TimeSeries* s = r->add_timeseries();
         for (uint32_t ref : {1, 2, 3, 9}) s->add_labels_refs(ref);
       },
       "Symbol reference 9 out of range in series 2 (5 symbols)"},
      {"exemplar reference past the table",
       [](v2::Request* r) {
         v2::Exemplar* e = r->add_timeseries()->add_exemplars();
         // The exemplar's pair (5, 0) is reported by its largest value, 5.
         e->add_labels_refs(5);
         e->add_labels_refs(0);
       },
       "Symbol reference 5 out of range in series 2 (5 symbols)"},
      {"help reference past the table",
       [](v2::Request* r) { r->mutable_timeseries(0)->mutable_metadata()->set_help_ref(4000000000u); },
       "Symbol reference 4000000000 out of range in series 1 (5 symbols)"},
      {"metadata without symbols",
       [](v2::Request* r) {
         // Clear also drops the symbols, so the metadata's unset help and unit refs of 0 fall
         // outside an empty table.
         r->Clear();
         r->add_timeseries()->mutable_metadata()->set_type(v2::Metadata::METRIC_TYPE_GAUGE);
       },
       "Symbol reference 0 out of range in series 1 (0 symbols)"},
      {"invalid UTF-8 in a symbol", [](v2::Request* r) { r->add_symbols("\xc3\x28"); }, "Protobuf parsing failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v2::Request request = base();
    c.spoil(&request);
    log.clear();
    WriteRequestV2Result result = Handle(request);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.samples + result.histograms + result.exemplars, 0u);
    // Each refusal writes exactly one line, its reason at level 7, and counts nothing.
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{L"D7 " + std::wstring(c.reason, c.reason + strlen(c.reason))});
  }
  // Nothing was pushed, not even the valid first series of the spoilt requests.
  EXPECT_TRUE(pushes.pushes().empty());
  // The unspoilt request is accepted; a body that is not snappy data is refused with the
  // reason 1.0 logs, and an empty block is an empty request.
  EXPECT_TRUE(Handle(base()).accepted);
  EXPECT_EQ(pushes.pushes().size(), 1u);
  WriteRequestV2Result notSnappy = HandleWriteRequestV2Body("\xff\xff\xff", 3);
  EXPECT_FALSE(notSnappy.accepted);
  EXPECT_EQ(notSnappy.reason, "Failed to get uncompressed length");
  // A compressed empty input is accepted as a request with nothing in it.
  const std::string empty = Compress("");
  WriteRequestV2Result nothing = HandleWriteRequestV2Body(empty.data(), empty.size());
  EXPECT_TRUE(nothing.accepted);
}

// The symbol table is bounded: a request of more symbols than any sender interns (here empty
// ones, 2 bytes each on the wire) is refused before the table is built.
TEST_F(PrometheusWriteRequestV2Test, SymbolTableIsBounded) {
  std::string raw;
  // Each two-byte append adds one empty symbol, so raw holds exactly MAX_SYMBOLS symbols before
  // the last append.
  raw.reserve(2 * (MAX_SYMBOLS + 1));
  for (uint32_t i = 0; i < MAX_SYMBOLS; i++) raw.append("\x22\x00", 2);
  std::string body = Compress(raw);
  EXPECT_TRUE(HandleWriteRequestV2Body(body.data(), body.size()).accepted);
  raw.append("\x22\x00", 2);
  body = Compress(raw);
  WriteRequestV2Result result = HandleWriteRequestV2Body(body.data(), body.size());
  EXPECT_FALSE(result.accepted);
  // One symbol over the bound is refused, with both numbers in the reason.
  EXPECT_EQ(result.reason, "Too many symbols (16777217, at most 16777216)");
}

}  // namespace
