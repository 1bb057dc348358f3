// Scrape targets against a local HTTP server: configuration, single scrapes with their
// outcomes and log lines, and the scraper threads.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "handlers.h"
#include "http_client.h"
#include "prometheus_module.h"
#include "scrape_server.h"
#include "scrape_target.h"
#include "test_support.h"
#include "wait_until.h"

namespace {

class PrometheusScrapeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    server.setMetrics("# HELP up Target up\n# TYPE up gauge\nup{instance=\"a:1\",job=\"j\"} 1\nnode_load1 0.5\n");
    ASSERT_TRUE(InitializeLibCURL(nullptr));
  }
  void TearDown() override {
    PrometheusShutdown();
    PrometheusClearState();
  }
  ScrapeTarget* Target(const std::string& path) {
    auto* t = new ScrapeTarget();
    wcslcpy(t->name, L"t", 64);
    strlcpy(t->url, server.url(path).c_str(), sizeof(t->url));
    t->timeout = 5000;
    g_prometheus.targets.add(t);
    return t;
  }
  int SampleCount(ScrapeTarget* t) {
    LockGuard g(t->lock);
    return t->samples != nullptr ? t->samples->size() : -1;
  }
  ScrapeServer server;
  LogCapture log;
};

TEST_F(PrometheusScrapeTest, TargetsFromTheConfiguration) {
  Config config;
  ASSERT_TRUE(
      config.loadText("[Prometheus/Targets/node]\nURL = http://127.0.0.1:9100/metrics\n"
                      "[Prometheus/Targets/zero]\nURL = http://h/\nScrapeInterval = 0\nTimeout = 0\nPassword = p\n"
                      "[Prometheus/Targets/auth]\nURL = http://h/\nLogin = user\nPassword = secret\nBearerToken = tok\n"
                      "VerifyCertificate = no\nVerifyHost = no\nCACertificate = /tmp/ca.pem\n"
                      "[Prometheus/Targets/nourl]\nLogin = x\n"));
  PrometheusSettings settings;
  LoadPrometheusConfig(&config, &settings);
  EXPECT_FALSE(settings.spreadScrapes);  // spreading is asked for
  LoadScrapeTargets(&config, settings.spreadScrapes);
  for (ScrapeTarget* t : g_prometheus.targets) EXPECT_FALSE(t->spread);
  EXPECT_EQ(log.lines(),
            (std::vector<std::wstring>{
                L"D4 Loaded scrape target node (URL=http://127.0.0.1:9100/metrics)",
                L"D4 Loaded scrape target zero (URL=http://h/)", L"D4 Loaded scrape target auth (URL=http://h/)",
                L"W Missing URL in definition of scrape target nourl", L"D3 Loaded 3 scrape targets"}));
  ASSERT_EQ(g_prometheus.targets.size(), 3);
  ScrapeTarget* node = g_prometheus.targets.get(0);
  EXPECT_EQ(node->scrapeInterval, 60000u);
  EXPECT_EQ(node->timeout, 10000u);
  EXPECT_TRUE(node->verifyPeer && node->verifyHost);
  EXPECT_EQ(node->bearerToken, nullptr);
  ScrapeTarget* zero = g_prometheus.targets.get(1);
  EXPECT_EQ(zero->scrapeInterval, 1000u);
  EXPECT_EQ(zero->timeout, 1000u);
  EXPECT_STREQ(zero->password, "");  // a password without login is ignored
  ScrapeTarget* auth = g_prometheus.targets.get(2);
  EXPECT_STREQ(auth->login, "user");
  EXPECT_STREQ(auth->password, "secret");
  EXPECT_STREQ(auth->bearerToken, "tok");
  EXPECT_FALSE(auth->verifyPeer);
  EXPECT_FALSE(auth->verifyHost);
  EXPECT_STREQ(auth->caCertificate, "/tmp/ca.pem");
  EXPECT_EQ(FindScrapeTarget(L"AUTH"), auth);

  PrometheusClearState();
  Config spread;
  ASSERT_TRUE(spread.loadText("[Prometheus]\nSpreadScrapes = yes\n[Prometheus/Targets/a]\nURL = http://h/\n"
                              "[Prometheus/Targets/b]\nURL = http://h/\n"));
  LoadPrometheusConfig(&spread, &settings);
  LoadScrapeTargets(&spread, settings.spreadScrapes);
  ASSERT_EQ(g_prometheus.targets.size(), 2);
  EXPECT_TRUE(g_prometheus.targets.get(0)->spread && g_prometheus.targets.get(1)->spread);
}

TEST_F(PrometheusScrapeTest, ScrapeOutcomes) {
  const struct {
    std::string path;
    const char* login;
    const char* password;
    const char* bearer;
    bool success;
    std::wstring log;  // expected line, compared up to its length
  } cases[] = {
      {"/metrics", "", "", nullptr, true, L"D6 t: scrape completed (2 samples)"},
      {"/gzip", "", "", nullptr, true, L"D6 t: scrape completed (2 samples)"},
      {"/redirect/8", "", "", nullptr, true, L"D6 t: scrape completed (2 samples)"},
      {"/redirect/9", "", "", nullptr, false, L"D5 t: call to curl_easy_perform() failed (Maximum (8) redirects"},
      {"/status/404", "", "", nullptr, false, L"D5 t: HTTP response code 404"},
      {"/status/500", "", "", nullptr, false, L"D5 t: HTTP response code 500"},
      {"/basic", "user", "secret", nullptr, true, L"D6 t: scrape completed (2 samples)"},
      {"/basic", "user", "wrong", nullptr, false, L"D5 t: HTTP response code 401"},
      {"/bearer", "user", "secret", "token", true, L"D6 t: scrape completed (2 samples)"},
      {"/bearer", "", "", "other", false, L"D5 t: HTTP response code 401"},
      {"/slow/3000", "", "", nullptr, false, L"D5 t: call to curl_easy_perform() failed (Operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PrometheusClearState();
    ScrapeTarget* t = Target(c.path);
    t->timeout = c.path.rfind("/slow/", 0) == 0 ? 1000 : 30000;
    strlcpy(t->login, c.login, sizeof(t->login));
    strlcpy(t->password, c.password, sizeof(t->password));
    t->bearerToken = c.bearer != nullptr ? strdup(c.bearer) : nullptr;
    // A previous successful scrape, kept when this one fails.
    t->samples = ParseExpositionFormat("old 1\n");
    log.clear();
    int64_t before = GetCurrentTimeMs() / 1000;
    EXPECT_EQ(t->scrape(), c.success);
    EXPECT_EQ(t->lastScrapeStatus, c.success);
    EXPECT_GE(t->lastScrapeTime, before);
    if (!c.success) {
      EXPECT_EQ(SampleCount(t), 1);
    }
    std::vector<std::wstring> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&c](const std::wstring& l) { return l.substr(0, c.log.size()) == c.log; }));
    // A first failure is a warning with its reason; a success says nothing more.
    const std::wstring warning = L"W Scrape of target t failed: " + std::wstring(String(t->lastError, "utf-8").cstr());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), c.success ? 0 : 1);
    EXPECT_EQ(t->lastPageSize > 0, c.success);
  }
}

// What an operator reads of a target: how long the last scrape took, how big its page was,
// how many lines could not be read and why the last attempt failed; in the log, a run of
// failures warns once and the recovery is told.
TEST_F(PrometheusScrapeTest, TargetHealthAndItsLog) {
  server.setMetrics("up 1\nthis is not a sample\nnode_load1 0.5\n{broken\n");
  ScrapeTarget* t = Target("/metrics");
  EXPECT_EQ(ModuleMetric(L"Prometheus.Target.LastScrapeDuration(t)"), L"<result 2>");  // not scraped yet
  ASSERT_TRUE(t->scrape());
  EXPECT_EQ(ModuleMetric(L"Prometheus.Target.LastBadLines(t)"), L"2");
  EXPECT_EQ(ModuleMetric(L"Prometheus.Target.LastPageSize(t)"), L"49");
  EXPECT_EQ(ModuleMetric(L"Prometheus.Target.LastError(t)"), L"");
  EXPECT_LT(std::stoul(ModuleMetric(L"Prometheus.Target.LastScrapeDuration(t)")), 30000u);

  // A port with nothing on it: refused, warned once, repeats at debug level 5.
  const uint16_t closedPort = kvtest::FreeLoopbackPort();
  const std::string working = t->url;
  snprintf(t->url, sizeof(t->url), "http://127.0.0.1:%u/metrics", static_cast<unsigned>(closedPort));
  log.clear();
  EXPECT_FALSE(t->scrape());
  EXPECT_FALSE(t->scrape());
  const std::wstring error = ModuleMetric(L"Prometheus.Target.LastError(t)");
  EXPECT_NE(error.find(L"Failed to connect to 127.0.0.1 port " + std::to_wstring(closedPort)), std::wstring::npos)
      << String(error.c_str()).toUtf8();
  EXPECT_EQ(ModuleMetric(L"Prometheus.Target.LastPageSize(t)"), L"0");
  EXPECT_EQ(log.count(L"Scrape of target t failed: " + error, KVLOG_WARNING), 1);
  EXPECT_EQ(log.count(L"Scrape of target t failed: " + error, KVLOG_DEBUG, 5), 1);

  strlcpy(t->url, working.c_str(), sizeof(t->url));
  ASSERT_TRUE(t->scrape());
  ASSERT_TRUE(t->scrape());
  EXPECT_EQ(log.count(L"Scrape of target t works again", KVLOG_INFO), 1);
}

TEST_F(PrometheusScrapeTest, ResponseSizeLimit) {
  const struct {
    const char* path;
    bool success;
    std::wstring log;
  } cases[] = {
      {"/size/67108864", true, L"D6 t: scrape completed (67 samples)"},
      {"/size/67108865", false, L"D5 t: response size exceeds limit of 64 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PrometheusClearState();
    ScrapeTarget* t = Target(c.path);
    t->timeout = 60000;
    log.clear();
    EXPECT_EQ(t->scrape(), c.success);
    EXPECT_TRUE(log.hasLine(c.log));
  }
}

TEST_F(PrometheusScrapeTest, RequestCarriesAcceptHeaderAndUserAgent) {
  ScrapeTarget* t = Target("/metrics");
  ASSERT_TRUE(t->scrape());
  std::vector<ScrapeRequest> r = server.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].accept, "application/openmetrics-text; version=1.0.0; q=0.5, text/plain; version=0.0.4");
  EXPECT_EQ(r[0].userAgent, "Kavori Agent/" KV_AGENT_VERSION_STRING_A);
  EXPECT_NE(r[0].acceptEncoding.find("gzip"), std::string::npos);
  EXPECT_EQ(r[0].authorization, "");
}

TEST_F(PrometheusScrapeTest, ScrapedSamplesAreServedAndMapped) {
  PushCapture pushes;
  ASSERT_TRUE(
      InitFromText("[Prometheus]\nEnableReceiver = no\nMetric = up:Target.Up:instance,job\n"
                   "[Prometheus/Targets/node]\nURL = " +
                   server.url("/metrics") + "\nScrapeInterval = 1\n"));
  wchar_t value[MAX_RESULT_LENGTH];
  bool scraped = false;
  for (int i = 0; i < 300 && !scraped; i++) {
    scraped = ValueHandler(L"Prometheus.Value(node,node_load1)", nullptr, value, nullptr) == MetricResult::Success;
    if (!scraped) ThreadSleepMs(50);
  }
  ASSERT_TRUE(scraped);
  EXPECT_STREQ(value, L"0.5");
  ASSERT_FALSE(pushes.pushes().empty());
  EXPECT_EQ(pushes.pushes()[0].name, L"Target.Up(a:1,j)");
  const std::string url = server.url("/metrics");
  EXPECT_TRUE(log.hasLine(L"D3 Scraper thread for target node started (URL=" + std::wstring(url.begin(), url.end()) +
                          L", interval=1 sec)"));
  PrometheusShutdown();
  EXPECT_TRUE(log.hasLine(L"D3 Scraper thread for target node stopped"));
  std::vector<std::wstring> lines = log.lines();
  EXPECT_EQ(lines.back(), L"D1 Prometheus subagent shutdown");
}

// A password in a target's URL reaches the server but no log line and no table: also not the
// warning about the URL given twice.
TEST_F(PrometheusScrapeTest, CredentialsInTheUrlAreUsedButNeverShown) {
  const std::string url = server.url("/basic");  // http://127.0.0.1:PORT/basic
  const std::string hostAndPath = url.substr(strlen("http://"));
  ASSERT_TRUE(InitFromText("[Prometheus]\nEnableReceiver = no\n[Prometheus/Targets/node]\nURL = http://user:secret@" +
                           hostAndPath + "\nURL = http://other:secret@h/\nScrapeInterval = 600\n"));
  ASSERT_EQ(g_prometheus.targets.size(), 1);
  ScrapeTarget* t = g_prometheus.targets.get(0);
  ASSERT_TRUE(kvtest::WaitUntil(
      [t] {
        LockGuard g(t->lock);
        return t->lastScrapeStatus;
      },
      10000));
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().authorization, "Basic dXNlcjpzZWNyZXQ=");  // user:secret

  const std::wstring shown = L"http://user:***@" + std::wstring(hostAndPath.begin(), hostAndPath.end());
  EXPECT_TRUE(log.hasLine(L"D4 Loaded scrape target node (URL=" + shown + L")"));
  EXPECT_TRUE(log.hasLine(L"D3 Scraper thread for target node started (URL=" + shown + L", interval=600 sec)"));
  EXPECT_TRUE(
      log.hasLine(L"W Prometheus/Targets/node/URL is given 2 times; the value at line 4 is used: \"" + shown + L"\""));
  Table table;
  ASSERT_EQ(TargetTableHandler(L"Prometheus.Targets", nullptr, &table, nullptr), MetricResult::Success);
  EXPECT_EQ(table.getAsString(0, 1), shown);
  for (const std::wstring& line : log.lines())
    EXPECT_EQ(line.find(L"secret"), std::wstring::npos) << String(line.c_str()).toUtf8();
}

TEST_F(PrometheusScrapeTest, StopEndsTheWaitAtOnce) {
  ASSERT_TRUE(InitFromText("[Prometheus]\nEnableReceiver = no\n[Prometheus/Targets/t]\nURL = " +
                           server.url("/metrics") + "\nScrapeInterval = 600\n"));
  for (int i = 0; i < 300 && server.requests().empty(); i++) ThreadSleepMs(50);
  ASSERT_EQ(server.requests().size(), 1u);
  uint64_t start = GetMonotonicClockMs();
  PrometheusShutdown();
  EXPECT_LT(GetMonotonicClockMs() - start, 5000u);  // far below the 600 s interval
}

// The connection outlives the scrape: it carries the target's later scrapes until the scrapers
// are shut down, on a handle of the target's own as on the shared transfer thread (where
// another target of the same server takes the idle connection too).
TEST_F(PrometheusScrapeTest, ScrapesReuseTheirConnection) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared transfer thread" : "own handle");
    const size_t before = server.rawRequests().size();
    ScrapeTarget* t = Target("/metrics");
    ScrapeTarget* other = Target("/metrics");
    t->sharedTransfers = other->sharedTransfers = shared;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(t->scrape());
    ASSERT_TRUE(other->scrape());
    PrometheusShutdown();  // closes the kept connections
    ASSERT_TRUE(t->scrape());
    std::vector<kvtest::RecordedRequest> r = server.rawRequests();
    ASSERT_EQ(r.size(), before + 5);
    r.erase(r.begin(), r.begin() + before);
    EXPECT_NE(r[0].clientPort, 0);
    for (int i = 1; i < 3; i++) EXPECT_EQ(r[i].clientPort, r[0].clientPort) << i;
    if (shared) EXPECT_EQ(r[3].clientPort, r[0].clientPort);
    else EXPECT_NE(r[3].clientPort, r[0].clientPort);
    EXPECT_NE(r[4].clientPort, r[0].clientPort);
    // Every option is set on every scrape: the later requests are the same as the first.
    std::vector<ScrapeRequest> seen = server.requests();
    EXPECT_EQ(seen[before + 2].accept, seen[before].accept);
    EXPECT_EQ(seen[before + 2].userAgent, "Kavori Agent/7.0.5");
    PrometheusShutdown();
    PrometheusClearState();
  }
}

// Handles of their own for as many targets as the open-file limit allows, after a connection for
// every target and a reserve for the rest of the agent.
TEST(ScrapeTransferHandles, OwnHandlesAsFarAsTheOpenFileLimitAllows) {
  struct Case {
    uint64_t targets, limit, own;
  } cases[] = {
      {100, 0, 100},         // no limit
      {10, 1024, 10},        // 768 free after the reserve
      {5000, 20000, 5000},   // 15,000 free: 3 each
      {10000, 20000, 2500},  // 5,000 beyond the connections, 2 more per own handle
      {20000, 20000, 0},     // not even the connections fit
      {10, 200, 0},          // all of a small limit is the reserve
  };
  for (const Case& c : cases)
    EXPECT_EQ(TargetsWithOwnTransferHandle(c.targets, c.limit), c.own) << c.targets << " targets, limit " << c.limit;
}

// Queries are answered while a transfer is under way: the target's lock is not held for it
// (only to swap the samples and to record the outcome), so a query gets the earlier samples.
TEST_F(PrometheusScrapeTest, QueriesAreAnsweredDuringATransfer) {
  ScrapeTarget* t = Target("/metrics");
  t->samples = ParseExpositionFormat("node_load1 0.25\n");
  std::atomic<bool> checked{false}, lockFree{false};
  std::atomic<MetricResult> result{MetricResult::Error};
  server.onRequest([&] {
    lockFree = t->lock.tryLock();
    if (lockFree) t->lock.unlock();
    wchar_t value[MAX_RESULT_LENGTH];
    if (lockFree) result = ValueHandler(L"Prometheus.Value(t,node_load1)", nullptr, value, nullptr);
    checked = true;
  });
  bool ok = t->scrape();
  server.onRequest(nullptr);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(lockFree);
  EXPECT_EQ(result, MetricResult::Success);
}

// Thousands of threads are made by a thread of their own: a shutdown right after the start
// must still find and stop every one that was made.
TEST_F(PrometheusScrapeTest, ShutdownRightAfterStartStopsEveryScraper) {
  std::string text = "[Prometheus]\nEnableReceiver = no\n";
  for (int i = 0; i < 300; i++)
    text += "[Prometheus/Targets/t" + std::to_string(i) + "]\nURL = " + server.url("/metrics") +
            "\nScrapeInterval = 600\n";
  ASSERT_TRUE(InitFromText(text));
  PrometheusShutdown();
  int started = 0, stopped = 0;
  for (const std::wstring& line : log.lines()) {
    started += line.find(L"Scraper thread for target") != std::wstring::npos && line.find(L" started") != std::wstring::npos;
    stopped += line.find(L"Scraper thread for target") != std::wstring::npos && line.find(L" stopped") != std::wstring::npos;
  }
  EXPECT_EQ(started, stopped);
  for (ScrapeTarget* t : g_prometheus.targets) EXPECT_EQ(t->thread, nullptr);
}

void MarkerHandler(int) {}

// Thousands of scraper threads must not change signal actions around every transfer (each
// change is serialised across the whole process): SIGPIPE keeps the host's action throughout.
TEST_F(PrometheusScrapeTest, TransfersLeaveSignalActionsAlone) {
  struct sigaction marker = {}, saved = {};
  marker.sa_handler = MarkerHandler;
  ASSERT_EQ(sigaction(SIGPIPE, &marker, &saved), 0);
  std::atomic<bool> checked{false}, unchanged{false};
  server.onRequest([&] {
    struct sigaction during = {};
    sigaction(SIGPIPE, nullptr, &during);
    unchanged = during.sa_handler == MarkerHandler;
    checked = true;
  });
  bool ok = Target("/metrics")->scrape();
  server.onRequest(nullptr);
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(unchanged);
}

}  // namespace

namespace {

// Handlers read while the scraper swaps sample arrays (run it under ThreadSanitizer too).
TEST_F(PrometheusScrapeTest, HandlersDuringScrapes) {
  ASSERT_TRUE(
      InitFromText("[Prometheus]\nEnableReceiver = no\nMetric = up:Target.Up:instance\n"
                   "[Prometheus/Targets/node]\nURL = " +
                   server.url("/metrics") + "\nScrapeInterval = 1\n"));
  std::atomic<bool> stop{false};
  std::atomic<int> successes{0}, unexpected{0};
  auto reader = [&] {
    while (!stop) {
      wchar_t value[MAX_RESULT_LENGTH];
      StringList list;
      Table series, targets;
      MetricResult results[] = {
          ValueHandler(L"Prometheus.Value(node,up,job=j)", nullptr, value, nullptr),
          LabelValueHandler(L"Prometheus.LabelValue(node,up,instance)", nullptr, value, nullptr),
          LabelValuesHandler(L"Prometheus.LabelValues(node,up,job)", nullptr, &list, nullptr),
          SeriesTableHandler(L"Prometheus.Series(node,up)", nullptr, &series, nullptr),
          TargetTableHandler(L"Prometheus.Targets", nullptr, &targets, nullptr),
          TargetStateHandler(L"Prometheus.Target.SampleCount(node)", L"C", value, nullptr),
      };
      for (MetricResult r : results) {
        if (r == MetricResult::Success)
          successes++;
        else if (r != MetricResult::Error)
          unexpected++;
      }
    }
  };
  std::thread a(reader), b(reader), c(reader);
  // Let at least two scrapes replace the samples while the readers run.
  for (int i = 0; i < 300 && server.requests().size() < 3; i++) {
    server.setMetrics("up{instance=\"a:" + std::to_string(i) + "\",job=\"j\"} 1\n");
    ThreadSleepMs(50);
  }
  stop = true;
  a.join();
  b.join();
  c.join();
  EXPECT_GE(server.requests().size(), 3u);
  EXPECT_GT(successes.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
