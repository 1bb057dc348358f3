// Registration record, metric mapping loading and the order of initialisation and shutdown.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "http_client.h"
#include "prometheus_module.h"
#include "readme_keys.h"
#include "test_support.h"

namespace {

// TearDown shuts the module down and then clears state, even in tests that have already called
// PrometheusShutdown themselves. Shutdown must therefore tolerate a second call, and a failed test
// leaves no server or mappings behind.
class PrometheusModuleTest : public ::testing::Test {
protected:
  void TearDown() override {
    PrometheusShutdown();
    PrometheusClearState();
  }
  // Captures every log line from the start of each test; the cases call clear() to look at one
  // step at a time.
  LogCapture log;
};

TEST_F(PrometheusModuleTest, RegistrationRecordListsEntriesInOrder) {
  ModuleRegistration* record = nullptr;
  // The record handed out is the module's global g_prometheusRegistration itself.
  ASSERT_TRUE(KvSubAgentRegister(&record, nullptr));
  ASSERT_EQ(record, &g_prometheusRegistration);
  EXPECT_EQ(record->magic, KV_MODULE_MAGIC);
  EXPECT_STREQ(record->name, L"PROMETHEUS");
  EXPECT_STREQ(record->version, KV_AGENT_VERSION_STRING);
  EXPECT_NE(record->init, nullptr);
  EXPECT_NE(record->shutdown, nullptr);
  EXPECT_EQ(record->commandHandler, nullptr);
  EXPECT_EQ(record->reserved1, nullptr);
  EXPECT_EQ(record->reserved2, nullptr);

  // The expected metrics in registration order. The arg letter selects what a shared handler
  // reports. The same letter appears in both target and receiver metrics (B, C, D, P, T), so a
  // letter only has meaning together with its handler.
  struct {
    const wchar_t* name;
    const wchar_t* arg;
    MetricDataType type;
    const wchar_t* description;
  } metrics[] = {
      {L"Prometheus.LabelValue(*)", nullptr, MetricDataType::String,
       L"Prometheus: value of label of metric {instance}"},
      {L"Prometheus.Target.LastScrapeTime(*)", L"T", MetricDataType::UInt64,
       L"Prometheus: timestamp of last scrape of target {instance}"},
      {L"Prometheus.Target.SampleCount(*)", L"C", MetricDataType::UInt32,
       L"Prometheus: number of samples in last successful scrape of target {instance}"},
      {L"Prometheus.Target.Status(*)", L"S", MetricDataType::Int32,
       L"Prometheus: status of last scrape of target {instance}"},
      {L"Prometheus.Value(*)", nullptr, MetricDataType::Float, L"Prometheus: value of metric {instance}"},
      {L"Prometheus.Target.LastScrapeDuration(*)", L"D", MetricDataType::UInt32,
       L"Prometheus: duration of last scrape of target {instance}, milliseconds"},
      {L"Prometheus.Target.LastPageSize(*)", L"P", MetricDataType::UInt64,
       L"Prometheus: size of page of last scrape of target {instance}, bytes"},
      {L"Prometheus.Target.LastBadLines(*)", L"B", MetricDataType::UInt32,
       L"Prometheus: unreadable lines in last scrape of target {instance}"},
      {L"Prometheus.Target.LastError(*)", L"E", MetricDataType::String,
       L"Prometheus: error of last scrape of target {instance}"},
      {L"Prometheus.Receiver.Requests.Accepted", L"A", MetricDataType::UInt64,
       L"Prometheus: remote-write requests accepted"},
      {L"Prometheus.Receiver.Requests.AuthRefused", L"U", MetricDataType::UInt64,
       L"Prometheus: remote-write requests refused for credentials or client certificate"},
      {L"Prometheus.Receiver.Requests.TooLarge", L"L", MetricDataType::UInt64,
       L"Prometheus: remote-write requests refused as too large"},
      {L"Prometheus.Receiver.Requests.Busy", L"B", MetricDataType::UInt64,
       L"Prometheus: remote-write requests and connections refused as server busy"},
      {L"Prometheus.Receiver.Requests.BadBody", L"D", MetricDataType::UInt64,
       L"Prometheus: remote-write requests with an empty or unreadable body"},
      {L"Prometheus.Receiver.SamplesReceived", L"R", MetricDataType::UInt64,
       L"Prometheus: samples in accepted remote-write requests"},
      {L"Prometheus.Receiver.SamplesPushed", L"P", MetricDataType::UInt64, L"Prometheus: samples pushed to the agent"},
      {L"Prometheus.Receiver.BytesReceived", L"Y", MetricDataType::UInt64,
       L"Prometheus: remote-write body bytes received"},
      {L"Prometheus.Receiver.OpenConnections", L"C", MetricDataType::UInt64, L"Prometheus: open receiver connections"},
      {L"Prometheus.Receiver.LastRequestTime", L"T", MetricDataType::UInt64,
       L"Prometheus: timestamp of last accepted remote-write request"},
  };
  // The count comes from the table, so a metric added to the record without an entry here fails
  // the size check.
  const size_t count = sizeof(metrics) / sizeof(metrics[0]);
  ASSERT_EQ(record->numMetrics, count);
  for (size_t i = 0; i < count; i++) {
    const MetricDefinition& d = record->metrics[i];
    EXPECT_STREQ(d.name, metrics[i].name);
    EXPECT_EQ(d.dataType, metrics[i].type) << i;
    EXPECT_STREQ(d.description, metrics[i].description);
    if (metrics[i].arg == nullptr)
      EXPECT_EQ(d.arg, nullptr) << i;
    else
      EXPECT_STREQ(d.arg, metrics[i].arg);
    EXPECT_NE(d.handler, nullptr);
  }
  // Entries 1 to 3 are the target-state metrics, which share one handler and differ only in their
  // arg letter.
  EXPECT_EQ(record->metrics[1].handler, record->metrics[2].handler);  // one target-state handler
  EXPECT_EQ(record->metrics[1].handler, record->metrics[3].handler);

  ASSERT_EQ(record->numLists, 2u);
  EXPECT_STREQ(record->lists[0].name, L"Prometheus.LabelValues(*)");
  EXPECT_STREQ(record->lists[1].name, L"Prometheus.Targets");
  EXPECT_STREQ(record->lists[0].description, L"");
  EXPECT_STREQ(record->lists[1].description, L"");

  ASSERT_EQ(record->numTables, 2u);
  EXPECT_STREQ(record->tables[0].name, L"Prometheus.Series(*)");
  // Each table names the column that identifies its rows: LABELS for series, NAME for targets.
  EXPECT_STREQ(record->tables[0].instanceColumns, L"LABELS");
  EXPECT_STREQ(record->tables[0].description, L"Prometheus: time series of metric");
  EXPECT_STREQ(record->tables[1].name, L"Prometheus.Targets");
  EXPECT_STREQ(record->tables[1].instanceColumns, L"NAME");
  EXPECT_STREQ(record->tables[1].description, L"Prometheus: configured scrape targets");
  // Every reserved3 word must be zero.
  for (uint64_t v : record->reserved3) EXPECT_EQ(v, 0u);
}

struct MappingCase {
  const char* config;                  // lines of the [Prometheus] section
  std::vector<std::wstring> log;       // every line logged, in order
  std::vector<std::wstring> mappings;  // "name|metric|instance labels|value labels|yes/no"
};

// Label lists are joined with commas, so empty names show up as adjacent or trailing commas. For
// example, "d:M:l,,m" is described as "d|M|l,,m||yes".
std::wstring Describe(const MetricMapping* m) {
  return std::wstring(m->name) + L"|" + m->metricName + L"|" + m->instanceLabels.join(L",").cstr() + L"|" +
         m->valueLabels.join(L",").cstr() + L"|" + (m->useValue ? L"yes" : L"no");
}

TEST_F(PrometheusModuleTest, MappingsLoadWithTheirLogLines) {
  const MappingCase cases[] = {
      {"", {L"D3 No metric mappings configured"}, {}},
      {"Metric = up:Target.Up:instance\nMetric = up:Target.Up:instance:job,env\n",
       {L"D4 Loaded metric mapping: up -> Target.Up (use value: yes)",
        L"W Metric mapping at line 3 is never used: an earlier mapping has the same name: "
        L"up:Target.Up:instance:job,env",
        L"D4 Loaded metric mapping: up -> Target.Up (use value: no)", L"D3 Loaded 2 metric mappings"},
       {L"up|Target.Up|instance||yes", L"up|Target.Up|instance|job,env|no"}},
      {"Metric = [job:rate5m]:Web.Rate:job\n",
       {L"D4 Loaded metric mapping: job:rate5m -> Web.Rate (use value: yes)", L"D3 Loaded 1 metric mappings"},
       {L"job:rate5m|Web.Rate|job||yes"}},
      {"Metric = \"  [ up ] : Target.Up : instance\"\n",
       {L"D4 Loaded metric mapping: up -> Target.Up (use value: yes)", L"D3 Loaded 1 metric mappings"},
       {L"up|Target.Up|instance||yes"}},
      {"Metric = [up\nMetric = [up] Target.Up:instance\nMetric = up:Target.Up\nMetric = a:b:c:d:e\n",
       {L"W Invalid metric mapping format (expected [name]:...): [up", L"W Metric mapping at line 2 skipped",
        L"W Invalid metric mapping format (expected [name]:...): [up] Target.Up:instance",
        L"W Metric mapping at line 3 skipped",
        L"W Invalid metric mapping format (expected 3 or 4 parts): up:Target.Up", L"W Metric mapping at line 4 skipped",
        L"W Invalid metric mapping format (expected 3 or 4 parts): a:b:c:d:e",
        L"W Metric mapping at line 5: a name that contains \":\" is written in brackets ([NAME]:METRIC:LABELS)",
        L"D3 Loaded 0 metric mappings"},
       {}},
      // Empty parts and repeated names load as written; the ones that are probably mistakes
      // are named with their line.
      {"Metric = ::\nMetric = a::l\nMetric = b : M : l , m , \nMetric = c:M:l:\nMetric = d:M:l,,m\n"
       "Metric = [ ]:M:l\nMetric = e:M:l:v,\nMetric = ok:M:l\nMetric = ok2:M:\nMetric = ok:Other:l\n",
       {L"W Metric mapping at line 2 loaded as written, but the Prometheus metric name is empty: ::",
        L"D4 Loaded metric mapping:  ->  (use value: yes)",
        L"W Metric mapping at line 3 loaded as written, but the agent metric name is empty: a::l",
        L"D4 Loaded metric mapping: a ->  (use value: yes)",
        L"W Metric mapping at line 4 loaded as written, but a label name is empty: b : M : l , m ,",
        L"D4 Loaded metric mapping: b -> M (use value: yes)",
        L"W Metric mapping at line 5 loaded as written, but the value label list is empty: c:M:l:",
        L"D4 Loaded metric mapping: c -> M (use value: no)",
        L"W Metric mapping at line 6 loaded as written, but a label name is empty: d:M:l,,m",
        L"D4 Loaded metric mapping: d -> M (use value: yes)",
        L"W Metric mapping at line 7 loaded as written, but the Prometheus metric name is empty: [ ]:M:l",
        L"W Metric mapping at line 7 is never used: an earlier mapping has the same name: [ ]:M:l",
        L"D4 Loaded metric mapping:  -> M (use value: yes)",
        L"W Metric mapping at line 8 loaded as written, but a label name is empty: e:M:l:v,",
        L"D4 Loaded metric mapping: e -> M (use value: no)",
        L"D4 Loaded metric mapping: ok -> M (use value: yes)",
        L"D4 Loaded metric mapping: ok2 -> M (use value: yes)",
        L"W Metric mapping at line 11 is never used: an earlier mapping has the same name: ok:Other:l",
        L"D4 Loaded metric mapping: ok -> Other (use value: yes)",
        L"D3 Loaded 10 metric mappings"},
       {L"||||yes", L"a||l||yes", L"b|M|l,m,||yes", L"c|M|l||no", L"d|M|l,,m||yes", L"|M|l||yes", L"e|M|l|v,|no",
        L"ok|M|l||yes", L"ok2|M|||yes", L"ok|Other|l||yes"}},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.config);
    log.clear();
    LoadMappingsFromText(std::string("[Prometheus]\n") + c.config);
    EXPECT_EQ(log.lines(), c.log);
    std::vector<std::wstring> loaded;
    for (const MetricMapping* m : g_prometheus.mappings) loaded.push_back(Describe(m));
    EXPECT_EQ(loaded, c.mappings);
    // Each case loads into an empty mapping list; without this clear, earlier mappings would
    // trigger the duplicate-name warnings of later cases.
    PrometheusClearState();
  }
}

TEST_F(PrometheusModuleTest, LongNamesAreCut) {
  std::string longName(300, 'n');
  // 300 characters each, which is past the length the fields keep.
  LoadMappingsFromText("[Prometheus]\nMetric = " + longName + ":" + longName + ":i\n");
  ASSERT_EQ(g_prometheus.mappings.size(), 1);
  // Names are cut to 255 characters in the wide name, its UTF-8 copy and the agent metric name.
  EXPECT_EQ(wcslen(g_prometheus.mappings.get(0)->name), 255u);
  EXPECT_EQ(strlen(g_prometheus.mappings.get(0)->nameUtf8), 255u);
  EXPECT_EQ(wcslen(g_prometheus.mappings.get(0)->metricName), 255u);
}

TEST_F(PrometheusModuleTest, InitAndShutdownWithoutReceiver) {
  // Port 0, which fails in InitFailures with the receiver on, is accepted here because
  // EnableReceiver = no means no server is started.
  EXPECT_TRUE(InitFromText("[Prometheus]\nEnableReceiver = no\nPort = 0\n"));
  PrometheusShutdown();
  EXPECT_EQ(log.lines(),
            (std::vector<std::wstring>{L"D3 No metric mappings configured", L"D1 Prometheus subagent initialized",
                                       L"D1 Prometheus subagent shutdown"}));
}

TEST_F(PrometheusModuleTest, InitStartsReceiverAndShutdownStopsItFirst) {
  // A loopback port that the test can expect to bind; the log lines below are built from it.
  uint16_t port = kvtest::FreeLoopbackPort();
  std::wstring url = L"http://127.0.0.1:" + std::to_wstring(port) + L"/metrics/write";
  ASSERT_TRUE(InitFromText("[Prometheus]\nMetric = up:Up:instance\nPort = " + std::to_string(port) +
                           "\nEndpoint = /metrics/write\n"));
  PrometheusShutdown();
  // The order is checked as well as the content: mappings first, then the listener, then the
  // receiver line, then "initialized". On shutdown the HTTP server stops before the final shutdown
  // line.
  EXPECT_EQ(log.lines(),
            (std::vector<std::wstring>{
                L"D4 Loaded metric mapping: up -> Up (use value: yes)", L"D3 Loaded 1 metric mappings",
                L"I Listening on " + url, L"D1 Prometheus remote write receiver initialized at " + url,
                L"D1 Prometheus subagent initialized", L"D1 HTTP server stopped", L"D1 Prometheus subagent shutdown"}));
}

// The first mistakes of a new configuration: misspelt keys and sections, and a password cut at
// what the file reads as a comment. The module still starts; the log says what to fix.
TEST_F(PrometheusModuleTest, ConfigurationMistakesAreReportedAtStart) {
  ASSERT_TRUE(
      InitFromText("[Prometheus]\n"
                   "EnableReciever = no\n"
                   "Metrics = up:Up:instance\n"
                   "[Prometheus/Target/x]\n"
                   "URL = http://127.0.0.1:1/metrics\n"
                   "[Prometheus/Targets/node]\n"
                   "URL = http://127.0.0.1:1/metrics\n"
                   "ScrapeInterval = 3600\n"
                   "Login = me\n"
                   "Password = #s3cret;x\n"));
  const wchar_t* expected[] = {
      L"W Unknown key \"EnableReciever\" in [Prometheus] at line 2; did you mean \"EnableReceiver\"?",
      L"W Unknown key \"Metrics\" in [Prometheus] at line 3; did you mean \"Metric\"?",
      L"W Unknown section \"Target\" in [Prometheus] at line 4; did you mean \"Targets\"?",
      L"W Prometheus/Targets/node/Password (line 10) ends at an inline comment (\" #\" or \" ;\"); if that text "
      L"belongs to the value, write the value in double quotes",
  };
  for (const wchar_t* line : expected) EXPECT_TRUE(log.hasLine(line)) << String(line).toUtf8();
  // No log line may contain any part of the password text, the warning included.
  for (const std::wstring& line : log.lines()) EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos);
}

TEST_F(PrometheusModuleTest, InitFailures) {
  // A port held by a listening socket of our own.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  SockAddrBuffer sa;
  sockaddr* address = InetAddress::parse(L"127.0.0.1").fillSockAddr(&sa, 0);
  socklen_t len = sizeof(sockaddr_in);
  ASSERT_EQ(bind(holder, address, len), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, address, &len), 0);
  // sin_port is in network byte order; ntohs gives the number the log prints.
  uint16_t busy = ntohs(reinterpret_cast<sockaddr_in*>(address)->sin_port);

  struct {
    std::string config;
    std::vector<std::wstring> errors;
  } cases[] = {
      {"Port = 65536\n", {L"E Port not configured"}},
      {"Port = 0\n", {L"E Port not configured"}},
      {"Address = localhost\n", {L"E Invalid listen address: localhost"}},
      // The line as log watchers know it, then the reason on its own line.
      {"Address = 127.0.0.1\nPort = " + std::to_string(busy) + "\n",
       {L"E Failed to start HTTP server on 127.0.0.1:" + std::to_wstring(busy),
        L"E Failed to bind to port " + std::to_wstring(busy) + L": Address already in use"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    log.clear();
    // A mapping is loaded before the failing keys so that the check below can confirm it survives
    // the failed start.
    EXPECT_FALSE(InitFromText("[Prometheus]\nMetric = up:Up:instance\n" + c.config));
    std::vector<std::wstring> lines = log.lines();
    auto first = std::find(lines.begin(), lines.end(), c.errors[0]);
    ASSERT_NE(first, lines.end());
    // Compares the lines from the first expected error onward, cut at the end of the log so that a
    // shorter log fails the comparison instead of reading past its end.
    EXPECT_EQ(std::vector<std::wstring>(first, std::min(first + static_cast<long>(c.errors.size()), lines.end())),
              c.errors);
    // A failed start must not log the success line.
    EXPECT_FALSE(log.hasLine(L"D1 Prometheus subagent initialized"));
    EXPECT_EQ(g_prometheus.mappings.size(), 1);  // what was loaded before the failure stays
    PrometheusClearState();
  }
  close(holder);
}

}  // namespace

// The README's key tables are the module's: every key documented, with the default it has.
TEST(PrometheusReadme, KeyTablesMatchTheModule) {
  // CompareReadmeKeyTables returns an empty string when both key tables match the README; anything
  // else is the difference it found.
  EXPECT_EQ(kvtest::CompareReadmeKeyTables(KV_MODULE_README, {PrometheusConfigKeys(), PrometheusTargetKeys()}), "");
}
