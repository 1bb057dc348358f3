// Remote-write bodies: decoding, the mapping step with its argument quoting, bad input and
// the diagnostic dump.
#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>

#include <gtest/gtest.h>

#include "prometheus_module.h"
#include "test_support.h"
#include "wait_until.h"

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Each test gets a log capture at debug level 9 and a push capture. The module state is cleared
// afterwards so mappings do not carry over into the next test.
class PrometheusWriteRequestTest : public ::testing::Test {
protected:
  void TearDown() override { PrometheusClearState(); }
  bool Handle(const std::string& body) { return HandleWriteRequestBody(body.data(), body.size()); }
  LogCapture log;
  PushCapture pushes;
};

std::wstring Format(const Push& p) {
  if (p.isDouble) {
    wchar_t number[64];
    // %g prints 1 rather than 1.000000, and -2.5 stays -2.5.
    swprintf(number, 64, L"%g", p.number);
    return p.name + L" = " + number;
  }
  // Text pushes are quoted so that a trailing space stays visible.
  return p.name + L" = \"" + p.text + L"\"";
}

std::vector<std::wstring> Formatted(const PushCapture& capture) {
  std::vector<std::wstring> out;
  for (const Push& p : capture.pushes()) out.push_back(Format(p));
  return out;
}

TEST_F(PrometheusWriteRequestTest, MappedSeriesArePushedUnderNamesFromTheirLabels) {
  // Each mapping here lists the metric name, the pushed name, and then labels that become the
  // arguments in order. A fourth field (build) makes a text push, and brackets let a name contain
  // a colon.
  LoadMappingsFromText(
      "[Prometheus]\n"
      "Metric = up:Target.Up:instance,job\n"
      "Metric = up:Shadowed:instance\n"  // the first mapping of a name wins
      "Metric = build:Build.Info:instance:job,env\n"
      "Metric = empty:Empty.Args:\n"
      "Metric = [rule:rate5m]:Rule.Rate:job\n"
      "Metric = trailing:Trailing:instance,\n");  // loads as written: a second, empty label name
  prometheus::WriteRequest request;
  AddSeries(&request, {{"__name__", "up"}, {"job", "node"}, {"instance", "host1:80"}}, {1});
  AddSeries(&request, {{"__name__", "up"}, {"instance", "host1:80"}}, {0});
  // There is no instance or job label, so each argument is empty, and each of the three samples
  // gives its own push.
  AddSeries(&request, {{"__name__", "up"}}, {1, 2, 3});
  // Without __name__ the series is logged at level 6 and skipped.
  AddSeries(&request, {{"instance", "x"}}, {5});
  AddSeries(&request, {{"__name__", "build"}, {"job", "node"}, {"instance", "h"}}, {1});
  AddSeries(&request, {{"__name__", "empty"}, {"instance", "h"}}, {0.25});
  AddSeries(&request, {{"__name__", "other"}, {"a", "1"}}, {1, 2, 3});
  AddSeries(&request, {{"__name__", "other"}, {"a", "2"}}, {4});
  AddSeries(&request, {{"__name__", "rule:rate5m"}, {"job", "a(1)"}}, {-2.5});
  AddSeries(&request, {{"__name__", "trailing"}, {"instance", "h"}}, {6});
  // The first of two labels with the same name counts, for the name too.
  AddSeries(&request, {{"__name__", "up"}, {"__name__", "other"}, {"instance", "i1"}, {"instance", "i2"}, {"job", "j"}},
            {4});

  ASSERT_TRUE(Handle(MakeBody(request)));
  // Build.Info's text is the job value and the missing env joined by a space, giving "node ". The
  // job value a(1) holds parentheses, so it is quoted.
  EXPECT_EQ(Formatted(pushes), (std::vector<std::wstring>{
                                   L"Target.Up(host1:80,node) = 1",
                                   L"Target.Up(host1:80,) = 0",
                                   L"Target.Up(,) = 1",
                                   L"Target.Up(,) = 2",
                                   L"Target.Up(,) = 3",
                                   L"Build.Info(h) = \"node \"",
                                   L"Empty.Args() = 0.25",
                                   L"Rule.Rate(\"a(1)\") = -2.5",
                                   L"Trailing(h,) = 6",
                                   L"Target.Up(i1,j) = 4",
                               }));
  EXPECT_TRUE(log.hasLine(L"D6 Timeseries without __name__ label"));
  EXPECT_TRUE(log.hasLine(L"D7 Pushed metric: Target.Up(host1:80,node) = 1.00"));
  EXPECT_TRUE(log.hasLine(L"D7 Pushed metric: Build.Info(h) = node "));
  // Once per name and request, not once per sample.
  EXPECT_EQ(log.countLines(L"D6 No mapping found for metric: other"), 1);
  // A second request reports the unmapped name again, since names are remembered per request only.
  ASSERT_TRUE(Handle(MakeBody(request)));
  EXPECT_EQ(log.countLines(L"D6 No mapping found for metric: other"), 2);
}

// A request of many names without mapping lists the first ten, in order, and counts the rest
// in one line; names seen before are neither listed nor counted again.
TEST_F(PrometheusWriteRequestTest, UnmappedNamesAreListedUpToTenThenCounted) {
  LoadMappingsFromText("[Prometheus]\nMetric = up:Up:\n");
  // Level 6 keeps the level-7 per-push lines out, so only unmapped-name lines remain; the clear
  // drops whatever loading logged.
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 6);
  log.clear();
  prometheus::WriteRequest request;
  for (int round = 0; round < 2; round++) {
    // In two rounds of 25 names, the first round lists n0 to n9 and counts n10 to n24 as 15. The
    // second round repeats names already seen and adds nothing.
    for (int i = 0; i < 25; i++) AddSeries(&request, {{"__name__", "n" + std::to_string(i)}}, {1, 2});
    AddSeries(&request, {{"__name__", "up"}}, {1});
  }
  // A series without samples is never looked up, so it is neither listed nor counted.
  AddSeries(&request, {{"__name__", "no_samples"}}, {});
  ASSERT_TRUE(Handle(MakeBody(request)));
  std::vector<std::wstring> expected;
  for (int i = 0; i < 10; i++) expected.push_back(L"D6 No mapping found for metric: n" + std::to_wstring(i));
  expected.push_back(L"D6 No mapping found for 15 more metric names (the first 10 are listed)");
  EXPECT_EQ(log.lines(), expected);
  // One push per "up" series, one from each round.
  EXPECT_EQ(pushes.pushes().size(), 2u);
}

// A shutdown does not wait for the body being walked: the walk stops at its next sample. The
// body holds 20 million samples of one mapped series, tens of seconds of pushes.
TEST_F(PrometheusWriteRequestTest, ShutdownAbandonsTheWalkInProgress) {
  LoadMappingsFromText("[Prometheus]\nMetric = up:Up:\n");
  const long samples = 20000000;
  std::string series = std::string("\x0a\x0e\x0a\x08__name__\x12\x02up", 16);
  // Twenty million samples at two bytes each is about 40 MB, under the 256 MB limit on the
  // uncompressed size.
  series.reserve(series.size() + 2 * samples);
  for (long i = 0; i < samples; i++) series.append("\x12\x00", 2);  // a sample with the value 0
  std::string length;
  // Writes the series length as a protobuf varint: 7 bits per byte, with the high bit set on every
  // byte but the last, so 300 becomes 0xAC 0x02.
  for (uint64_t v = series.size(); v > 0; v >>= 7) length += static_cast<char>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0));
  const std::string body = Compress("\x0a" + length + series);
  // Frees the uncompressed copy; only the compressed body is needed from here on.
  std::string().swap(series);

  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 0);  // no dump, no line per push
  std::atomic<long> pushed{0};
  // The counter is atomic because the walk thread increments it while this thread polls it.
  AgentSetPushSink([&pushed](const wchar_t*, const wchar_t*, const double*) { pushed++; });
  bool accepted = false;
  // The walk runs on its own thread so the shutdown can be issued while it is in progress.
  std::thread walk([&] { accepted = Handle(body); });
  EXPECT_TRUE(kvtest::WaitUntil([&pushed] { return pushed > 0; }, 30000));
  PrometheusShutdown();
  walk.join();
  // A walk cut short still reports the body as accepted.
  EXPECT_TRUE(accepted);
  EXPECT_GT(pushed, 0);
  // Fewer pushes than samples shows that the walk stopped early.
  EXPECT_LT(pushed, samples);
}

TEST_F(PrometheusWriteRequestTest, NothingIsExaminedWithoutMappings) {
  // At level 8, any series examined would leave level 6 or 7 lines, so an empty log shows that
  // none was examined.
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 8);  // everything but the dump
  prometheus::WriteRequest request;
  AddSeries(&request, {{"__name__", "up"}}, {1});
  AddSeries(&request, {{"job", "x"}}, {1});
  ASSERT_TRUE(Handle(MakeBody(request)));
  EXPECT_TRUE(pushes.pushes().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(PrometheusAppendMetricArgument, QuotesOnlyWhatTheArgumentParserNeeds) {
  // Only commas, parentheses and quote characters cause quoting. A double quote inside is doubled,
  // so say "hi" becomes "say ""hi""" inside outer quotes, while spaces, empty text and non-ASCII
  // pass unchanged.
  const struct {
    const wchar_t* text;
    const wchar_t* appended;
  } cases[] = {
      {L"host1:80", L"host1:80"},
      {L"x y", L"x y"},
      {L"", L""},
      {L"a,b", L"\"a,b\""},
      {L"f(x)", L"\"f(x)\""},
      {L")", L"\")\""},
      {L"it's", L"\"it's\""},
      {L"say \"hi\"", L"\"say \"\"hi\"\"\""},
      {L"\"", L"\"\"\"\""},
      {L"caf\u00e9", L"caf\u00e9"},
  };
  // Each case is checked twice: first the exact appended text, then that AgentGetMetricArgW reads
  // it back as argument 1 with another argument after it.
  for (const auto& c : cases) {
    StringBuffer buffer(L"<");
    AppendMetricArgument(buffer, c.text);
    EXPECT_EQ(std::wstring(buffer.cstr()), std::wstring(L"<") + c.appended) << c.text;

    // The agent reads the argument back unchanged, also beside another one.
    StringBuffer name(L"M(");
    AppendMetricArgument(name, c.text);
    name.append(L",next)");
    wchar_t arg[256];
    ASSERT_TRUE(AgentGetMetricArgW(name.cstr(), 1, arg, 256)) << name.cstr();
    EXPECT_STREQ(arg, c.text) << name.cstr();
    ASSERT_TRUE(AgentGetMetricArgW(name.cstr(), 2, arg, 256));
    EXPECT_STREQ(arg, L"next");
  }
  StringBuffer buffer;
  // A null text appends nothing.
  AppendMetricArgument(buffer, nullptr);
  EXPECT_STREQ(buffer.cstr(), L"");
}

TEST_F(PrometheusWriteRequestTest, EmptyAndUnknownContentDecodes) {
  LoadMappingsFromText("[Prometheus]\nMetric = up:Up:\n");
  // A block that decompresses to nothing is an empty request.
  EXPECT_TRUE(Handle(Compress("")));
  // Field 2 (reserved) and an unknown field 9 are skipped.
  prometheus::WriteRequest request;
  AddSeries(&request, {{"__name__", "up"}}, {7});
  // Protobuf fields may come in any order, so framing the serialized request with extra fields
  // still decodes its one series.
  std::string raw = std::string("\x12\x01x", 3) + request.SerializeAsString() + std::string("\x48\x05", 2);
  EXPECT_TRUE(Handle(Compress(raw)));
  ASSERT_EQ(pushes.pushes().size(), 1u);
  // A mapping without labels gives empty parentheses.
  EXPECT_EQ(Format(pushes.pushes()[0]), L"Up() = 7");
}

TEST_F(PrometheusWriteRequestTest, BadBodiesAreRefusedWithTheirReason) {
  LoadMappingsFromText("[Prometheus]\nMetric = up:Up:instance\n");
  prometheus::WriteRequest valid;
  AddSeries(&valid, {{"__name__", "up"}, {"instance", "i"}}, {1});
  std::string good = MakeBody(valid);

  prometheus::WriteRequest badUtf8;
  AddSeries(&badUtf8, {{"__name__", "up"}, {"instance", "\xff\xfe"}}, {1});
  // A header announcing 300 MiB followed by a little data.
  std::string huge = "\x80\x80\x80\x96\x01" + std::string(64, 'x');
  // A header announcing more than a snappy block can hold (beyond 32 bits).
  std::string overflow = "\xff\xff\xff\xff\xff\x01" + std::string(8, 'x');

  const struct {
    std::string name;
    std::string body;
    std::wstring reason;
  } cases[] = {
      {"empty", "", L"D7 Failed to get uncompressed length"},
      {"not snappy", "\xff\xff\xff\xff\xff\xff", L"D7 Failed to get uncompressed length"},
      {"overflowing header", overflow, L"D7 Failed to get uncompressed length"},
      {"huge announcement", huge, L"D7 Uncompressed length 314572800 exceeds limit of 256 MB"},
      {"truncated", good.substr(0, good.size() - 3), L"D7 Snappy decompression failed"},
      {"plain text", "hello world, this is no snappy", L"D7 Snappy decompression failed"},
      {"not a WriteRequest", Compress("\x0a\xff\x01garbage"), L"D7 Protobuf parsing failed"},
      {"invalid UTF-8 label", MakeBody(badUtf8), L"D7 Protobuf parsing failed"},
  };
  // Each bad body must produce exactly one level-7 line naming the step that refused it, and no
  // push.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_FALSE(Handle(c.body));
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{c.reason});
  }
  EXPECT_TRUE(pushes.pushes().empty());
  // Still working afterwards.
  EXPECT_TRUE(Handle(good));
  // The earlier refusals leave the handler working: the valid body gives its one push.
  EXPECT_EQ(pushes.pushes().size(), 1u);
}

// Covers each dump branch: exemplars with and without labels, and an integer count of 0 that
// prints no Count line. It also covers a float count with both bucket kinds, a NaN count, an
// integer count, and metadata with and without type, help and unit.
prometheus::WriteRequest DumpFixture() {
  prometheus::WriteRequest request;
  prometheus::TimeSeries* first = AddSeries(&request, {{"__name__", "up"}, {"job", "node"}}, {1, 0.5});
  prometheus::Exemplar* e = first->add_exemplars();
  e->set_value(3.25);
  e->set_timestamp(1700000000123);
  prometheus::Label* l = e->add_labels();
  l->set_name("trace_id");
  l->set_value("abc");
  // An exemplar with only a value, so timestamp 0 and no labels.
  first->add_exemplars()->set_value(1);

  prometheus::TimeSeries* second = request.add_timeseries();
  prometheus::Histogram* h = second->add_histograms();
  h->set_count_int(0);
  h->set_sum(1.5);
  h->set_schema(-2);
  h->set_timestamp(1700000000000);
  h = second->add_histograms();
  h->set_count_float(2.5);
  h->add_positive_spans()->set_length(2);
  h->add_positive_deltas(1);
  h->add_positive_deltas(2);
  h->add_positive_counts(1);
  // An empty negative span still makes the negative bucket line appear.
  h->add_negative_spans();
  h->add_negative_deltas(1);
  h = second->add_histograms();
  h->set_count_int(7);
  h->set_count_float(NAN);  // the oneof keeps the last one set
  h = second->add_histograms();
  h->set_count_int(9);

  prometheus::MetricMetadata* m = request.add_metadata();
  m->set_type(prometheus::MetricMetadata::HISTOGRAM);
  m->set_metric_family_name("http_latency");
  m->set_help("Latency");
  m->set_unit("seconds");
  m = request.add_metadata();
  m->set_metric_family_name("plain");
  return request;
}

TEST_F(PrometheusWriteRequestTest, DumpAtDebugLevelNine) {
  // No mappings are loaded, so the logged lines are the dump alone, at the fixture's level 9.
  ASSERT_TRUE(Handle(MakeBody(DumpFixture())));
  const std::vector<std::wstring> expected = {
      L"D9 Number of timeseries: 2",
      L"D9 Number of metadata: 2",
      L"D9 Timeseries 1:",
      L"D9   Labels: __name__=\"up\", job=\"node\"",
      L"D9   Samples (2):",
      L"D9     [2023-11-14 22:13:20.000] 1.00",
      L"D9     [2023-11-14 22:13:20.001] 0.50",
      L"D9   Exemplars (2):",
      L"D9     [2023-11-14 22:13:20.123] 3.25 {trace_id=\"abc\"}",
      L"D9     [1970-01-01 00:00:00.000] 1.00",
      L"D9 ",
      L"D9 Timeseries 2:",
      L"D9   Labels: ",
      L"D9   Histograms (4):",
      L"D9     [2023-11-14 22:13:20.000]",
      L"D9       Sum: 1.50",
      L"D9       Schema: -2",
      L"D9     [1970-01-01 00:00:00.000]",
      L"D9       Sum: 0.00",
      L"D9       Count: 2.50",
      L"D9       Schema: 0",
      L"D9       Positive buckets: 2 deltas, 1 counts",
      L"D9       Negative buckets: 1 deltas, 0 counts",
      L"D9     [1970-01-01 00:00:00.000]",
      L"D9       Sum: 0.00",
      L"D9       Count: nan",
      L"D9       Schema: 0",
      L"D9     [1970-01-01 00:00:00.000]",
      L"D9       Sum: 0.00",
      L"D9       Count: 9",
      L"D9       Schema: 0",
      L"D9 ",
      L"D9 Metadata:",
      L"D9   Metric: http_latency",
      L"D9     Type: 3 (HISTOGRAM)",
      L"D9     Help: Latency",
      L"D9     Unit: seconds",
      L"D9 ",
      L"D9   Metric: plain",
      L"D9     Type: 0 (UNKNOWN)",
      L"D9 ",
  };
  EXPECT_EQ(log.lines(), expected);
}

TEST_F(PrometheusWriteRequestTest, NoDumpBelowLevelNine) {
  // One level below the dump, and with no mappings, nothing at all is logged.
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 8);
  ASSERT_TRUE(Handle(MakeBody(DumpFixture())));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
