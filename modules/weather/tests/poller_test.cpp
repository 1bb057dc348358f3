// UpdateLocation against the local HTTPS server with a hand-moved clock: freshness, 304,
// snapshot advance, failures, the ensemble stage; and the poller thread's start and stop.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "documents.h"
#include "fetch.h"
#include "module_test_support.h"
#include "test_support.h"
#include "weather_clock.h"

namespace {

// Both caching servers answer 304 only when If-Modified-Since equals this exact string.
const char* const LAST_MODIFIED = "Sat, 01 Jun 2024 09:58:00 GMT";
constexpr int64_t TEN = FIXTURE_DAY + 10 * 3600;  // 2024-06-01T10:00:00Z

class WeatherPollerTest : public HttpsServiceTest {
protected:
  void SetUp() override {
    // The base SetUp must finish without fatal failure before the server's URLs are read. The
    // providers are then pointed at that server, so every request lands in its recorded routes.
    ASSERT_NO_FATAL_FAILURE(HttpsServiceTest::SetUp());
    settings = fetchSettings("WeatherTest/1.0");
    openMeteo = std::make_unique<OpenMeteoProvider>("", "icon_seamless", server.url("/v1/forecast").c_str(),
                                                    server.url("/v1/ensemble").c_str());
    metNo = std::make_unique<MetNoProvider>(server.url("/compact").c_str());
  }

  std::unique_ptr<WeatherLocation> makeLocation(WeatherProvider* provider) {
    char key[64];
    snprintf(key, sizeof(key), "%s:52.5200,13.4100", provider->getName());
    // The key has the provider:lat,lon form seen in the debug messages checked below, with
    // coordinates to four decimals.
    return std::make_unique<WeatherLocation>(L"Home", 52.52, 13.41, provider, key);
  }

  FetchSettings settings;
  std::unique_ptr<OpenMeteoProvider> openMeteo;
  std::unique_ptr<MetNoProvider> metNo;
};

// Answers like MET Norway: Expires one hour after the (test) clock, 304 for a matching
// If-Modified-Since.
TestResponse CachingAnswer(const RecordedRequest& r, const std::string& body) {
  TestResponse answer;
  // Expires is computed from ManualClock::now when the server answers, so each 200 or 304 stays
  // fresh for one hour from that cycle's time.
  answer.headers = {{"Last-Modified", LAST_MODIFIED}, {"Expires", HttpDate(ManualClock::now + 3600)}};
  if (r.header("if-modified-since") == LAST_MODIFIED)
    answer.status = 304;
  else
    answer.body = body;
  return answer;
}

int64_t CurrentTimestamp(WeatherLocation* l) {
  // The lock is taken because the snapshot is replaced under it; -1 means no snapshot yet.
  LockGuard guard(l->lock);
  return l->current != nullptr ? l->current->timestamp : -1;
}

}  // namespace

TEST_F(WeatherPollerTest, ExpiresAnHourAheadMeansOneRequestPerHourAndTheSnapshotStillAdvances) {
  ManualClock clock(TEN + 300);
  server.route("/compact",
               [](const RecordedRequest& r) { return CachingAnswer(r, MetNoDocument(TEN - 2 * 3600, 12)); });
  auto home = makeLocation(metNo.get());
  LogCapture log;

  // Cycles every 15 minutes from 10:05 to 11:50.
  for (int cycle = 0; cycle < 8; cycle++) {
    ManualClock::now = TEN + 300 + cycle * 900;
    UpdateLocation(home.get(), &settings, 2, true);
    // Cycles 0 to 3 run from 10:05 to 10:50, so the snapshot is the 10:00 hour. From 11:05 on it
    // is the 11:00 hour of the kept series.
    EXPECT_EQ(CurrentTimestamp(home.get()), cycle < 4 ? TEN : TEN + 3600) << cycle;
  }
  auto requests = server.requestsTo("/compact");
  ASSERT_EQ(requests.size(), 2u);  // at 10:05 and at 11:05
  EXPECT_FALSE(requests[0].hasHeader("if-modified-since"));
  EXPECT_EQ(requests[1].header("if-modified-since"), LAST_MODIFIED);
  EXPECT_EQ(requests[0].args.at("lat"), "52.5200");
  // TEN + 300 + 4 * 900 is the 11:05 cycle whose 304 set Expires one hour later.
  EXPECT_EQ(home->forecastValidators.expires, TEN + 300 + 4 * 900 + 3600);
  EXPECT_STREQ(home->forecastValidators.lastModified, LAST_MODIFIED);

  EXPECT_EQ(log.count(L"Location Home (metno:52.5200,13.4100): forecast still fresh, request skipped", KVLOG_DEBUG, 7),
            6);
  EXPECT_EQ(log.count(L"Location Home (metno:52.5200,13.4100): forecast updated (12 hourly points)", KVLOG_DEBUG, 6),
            1);
  EXPECT_EQ(log.count(L"Location Home (metno:52.5200,13.4100): forecast not modified", KVLOG_DEBUG, 6), 1);
  EXPECT_TRUE(log.has(
      L"Location Home (metno:52.5200,13.4100): current snapshot advanced to forecast point at " + std::to_wstring(TEN),
      KVLOG_DEBUG, 7));
  EXPECT_TRUE(log.has(L"Location Home (metno:52.5200,13.4100): current snapshot advanced to forecast point at " +
                          std::to_wstring(TEN + 3600),
                      KVLOG_DEBUG, 7));
  // MET Norway has no ensembles: none was asked for although ensembles are enabled.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(WeatherPollerTest, WithoutExpiresEveryCycleAsksConditionallyAndA304KeepsTheData) {
  ManualClock clock(TEN + 1200);
  server.route("/v1/forecast", [](const RecordedRequest& r) {
    TestResponse answer;
    answer.headers = {{"Last-Modified", LAST_MODIFIED}};
    if (r.header("if-modified-since") == LAST_MODIFIED)
      answer.status = 304;
    else
      answer.body = OpenMeteoForecastDocument(TEN + 900, TEN - 3600, 48);
    return answer;
  });
  auto home = makeLocation(openMeteo.get());
  // Without Expires nothing is fresh, so every call sends a request. After the first 200, the
  // stored Last-Modified makes the next two conditional, and both get 304.
  UpdateLocation(home.get(), &settings, 2, false);
  StructArray<ForecastPoint>* first = home->forecast;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), 48);
  // Open-Meteo's own current conditions (10:15) are newer than the 10:00 hour.
  EXPECT_EQ(CurrentTimestamp(home.get()), TEN + 900);

  LogCapture log;
  ManualClock::now = TEN + 3600 + 60;
  UpdateLocation(home.get(), &settings, 2, false);
  // At 12:01 the snapshot moves to the 12:00 hour of the kept series, although no new body
  // arrived.
  ManualClock::now = TEN + 2 * 3600 + 60;
  UpdateLocation(home.get(), &settings, 2, false);
  EXPECT_EQ(home->forecast, first);  // not replaced
  EXPECT_EQ(CurrentTimestamp(home.get()), TEN + 2 * 3600);
  EXPECT_EQ(log.count(L"Location Home (openmeteo:52.5200,13.4100): forecast not modified", KVLOG_DEBUG, 6), 2);

  auto requests = server.requestsTo("/v1/forecast");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("if-modified-since"), LAST_MODIFIED);
  EXPECT_EQ(requests[0].args.at("forecast_days"), "2");
  EXPECT_TRUE(server.requestsTo("/v1/ensemble").empty());  // ensembles disabled
}

TEST_F(WeatherPollerTest, SnapshotFollowsTheClockButNeverGoesBack) {
  ManualClock clock(TEN + 1200);  // 10:20
  server.route("/v1/forecast", [](const RecordedRequest&) {
    TestResponse r;
    r.body = OpenMeteoForecastDocument(TEN + 900, TEN - 3 * 3600, 24);
    r.headers = {{"Expires", HttpDate(TEN + 4 * 3600)}};
    return r;
  });
  auto home = makeLocation(openMeteo.get());
  UpdateLocation(home.get(), &settings, 2, false);
  EXPECT_EQ(CurrentTimestamp(home.get()), TEN + 900);  // 10:15 beats the 10:00 hour
  {
    LockGuard guard(home->lock);
    EXPECT_DOUBLE_EQ(home->current->temperature, 9);  // the document's own current value
  }
  // At 10:59:59 no hour newer than the 10:15 snapshot has begun; at exactly 11:00 the 11:00 point
  // replaces it. Expires at 14:00 keeps all three calls to one request.
  ManualClock::now = TEN + 3599;
  UpdateLocation(home.get(), &settings, 2, false);
  EXPECT_EQ(CurrentTimestamp(home.get()), TEN + 900);
  ManualClock::now = TEN + 3600;
  UpdateLocation(home.get(), &settings, 2, false);
  EXPECT_EQ(CurrentTimestamp(home.get()), TEN + 3600);
  {
    LockGuard guard(home->lock);
    EXPECT_DOUBLE_EQ(home->current->temperature, 12);  // hour 4 of the hourly series
  }
  EXPECT_EQ(server.requestsTo("/v1/forecast").size(), 1u);

  // Every point in the future: no snapshot is made from the forecast.
  server.route("/compact", [](const RecordedRequest&) {
    TestResponse r;
    // A series starting at 12:00 while the clock reads 10:20 leaves every point in the future.
    r.body = MetNoDocument(TEN + 7200, 6);
    return r;
  });
  auto oslo = makeLocation(metNo.get());
  UpdateLocation(oslo.get(), &settings, 2, false);
  EXPECT_NE(oslo->forecast, nullptr);
  EXPECT_EQ(CurrentTimestamp(oslo.get()), -1);
}

TEST_F(WeatherPollerTest, FailuresKeepDataAndValidators) {
  ManualClock clock(TEN);
  std::atomic<int> mode{0};  // the server reads it on its own threads
  server.route("/v1/forecast", [&mode](const RecordedRequest&) {
    TestResponse r;
    // Last-Modified changes after mode 0, so a validator taken from a failed answer would show in
    // the checks below.
    r.headers = {{"Last-Modified", mode == 0 ? LAST_MODIFIED : "Sun, 02 Jun 2024 00:00:00 GMT"},
                 {"Expires", HttpDate(TEN + 600)}};
    switch (mode.load()) {
      case 0: r.body = OpenMeteoForecastDocument(TEN, TEN, 24); break;
      case 1:
        r.status = 500;
        r.body = "Internal Server Error";
        break;
      case 2: r.body = "<html>maintenance</html>"; break;
      case 3:
        r.status = 429;
        r.body = R"({"error": true, "reason": "Daily API request limit exceeded"})";
        break;
      case 4: r.body = R"({"error": true, "reason": "Latitude must be in range of -90 to 90°."})"; break;
      case 5: r.body = R"({"hourly": {"time": []}})"; break;
      default:
        // The 3000 ms delay exceeds the 300 ms timeout set below, so the fetch fails with a curl
        // timeout.
        r.delayMs = 3000;
        r.body = "{}";
        break;
    }
    return r;
  });
  auto home = makeLocation(openMeteo.get());
  UpdateLocation(home.get(), &settings, 2, false);
  StructArray<ForecastPoint>* forecast = home->forecast;
  ForecastPoint* current = home->current;
  ASSERT_NE(forecast, nullptr);
  ASSERT_NE(current, nullptr);
  CacheValidators before = home->forecastValidators;

  LogCapture log;
  settings.timeoutMs = 300;
  for (mode = 1; mode <= 6; mode++) {
    ManualClock::now = TEN + 600 + mode.load();  // past Expires: every cycle asks
    UpdateLocation(home.get(), &settings, 2, false);
    EXPECT_EQ(home->forecast, forecast) << mode;
    EXPECT_EQ(home->current, current) << mode;
    // Also when a 200 brought a body that could not be used: its validators are not kept.
    EXPECT_STREQ(home->forecastValidators.lastModified, before.lastModified) << mode;
    EXPECT_EQ(home->forecastValidators.expires, before.expires) << mode;
  }
  // Seven requests: the first one plus one for each of modes 1 to 6.
  EXPECT_EQ(server.requestsTo("/v1/forecast").size(), 7u);
  EXPECT_EQ(log.countContaining(L"HTTP response code 500 for ["), 1);
  EXPECT_EQ(log.countContaining(L"HTTP response code 429 for ["), 1);
  // Only mode 2's HTML gives a parse error message. The 429's error body is reported as an HTTP
  // failure only, and mode 5's empty time array fails without this message.
  EXPECT_EQ(log.countContaining(L"Cannot parse forecast response ("), 1);
  EXPECT_TRUE(log.has(L"Open-Meteo error document: Latitude must be in range of -90 to 90°.", KVLOG_DEBUG, 5));
  EXPECT_EQ(log.countContaining(L"curl_easy_perform() failed (Operation timed out"), 1);
  EXPECT_EQ(log.countContaining(L"forecast updated"), 0);
}

// A run of failures gets one warning with the location, the provider and the cause; repeats
// are debug messages; after a success the next failure is news again. The cause stays for
// query answers until a fetch succeeds.
TEST_F(WeatherPollerTest, FirstFailureOfARunIsAWarningAndRepeatsAreDebugMessages) {
  ManualClock clock(TEN);
  std::atomic<int> status{500};
  server.route("/v1/forecast", [&status](const RecordedRequest&) {
    TestResponse r;
    r.status = status.load();
    r.body = r.status == 200 ? OpenMeteoForecastDocument(TEN, TEN, 24) : "down";
    return r;
  });
  auto home = makeLocation(openMeteo.get());
  LogCapture log;
  const wchar_t* warning = L"Location Home (provider openmeteo): forecast fetch failed: HTTP status 500";
  const wchar_t* repeat = L"Location Home (provider openmeteo): forecast fetch failed again: HTTP status 500";
  int64_t step = 0;
  // Steps 1 to 3 fail, step 4 succeeds and step 5 fails. That gives warnings at steps 1 and 5,
  // repeats at 2 and 3, and one works-again message at step 4.
  for (int status_ : {500, 500, 500, 200, 500}) {
    status = status_;
    ManualClock::now = TEN + 60 * ++step;
    UpdateLocation(home.get(), &settings, 2, false);
    if (status_ == 200) {
      EXPECT_STREQ(home->lastError, "");
      EXPECT_EQ(home->lastSuccessTime, TEN + 60 * step);
      EXPECT_EQ(home->lastFailureTime, TEN + 60 * 3);  // the failure before is still known, with its reason
      EXPECT_STREQ(home->lastFailureReason, "HTTP status 500");
    } else {
      EXPECT_STREQ(home->lastError, "HTTP status 500");
      EXPECT_EQ(home->lastFailureTime, TEN + 60 * step);
    }
  }
  EXPECT_EQ(home->lastSuccessTime, TEN + 60 * 4);
  EXPECT_EQ(log.count(warning, KVLOG_WARNING, 0), 2);
  EXPECT_EQ(log.count(repeat, KVLOG_DEBUG, 5), 2);
  EXPECT_EQ(log.count(L"Location Home (provider openmeteo): forecast fetch works again", KVLOG_INFO, 0), 1);

  // The ensemble keeps its own cause (which its table gives as the reason), warned once a run.
  server.route("/v1/ensemble", [](const RecordedRequest&) {
    TestResponse r;
    r.status = 503;
    r.body = "busy";
    return r;
  });
  // The forecast route still answers 500 and the clock does not move, so both calls fetch the
  // forecast and fail, and the ensemble stage still runs. Two 503s give one warning, and
  // ensembleError is kept apart from lastError.
  for (int cycle = 0; cycle < 2; cycle++) UpdateLocation(home.get(), &settings, 2, true);
  EXPECT_STREQ(home->ensembleError, "HTTP status 503");
  EXPECT_STREQ(home->lastError, "HTTP status 500");
  EXPECT_EQ(log.count(L"Location Home (provider openmeteo): ensemble fetch failed: HTTP status 503", KVLOG_WARNING, 0),
            1);

  // http:// is refused by the fetcher itself, and says so.
  std::string cause;
  ByteStream body(64);
  CacheValidators validators{};
  // FetchUrl returns Failed and puts the reason in its last argument.
  EXPECT_EQ(FetchUrl(&settings, ("http://127.0.0.1:" + std::to_string(server.port()) + "/v1/forecast").c_str(),
                     &validators, &body, nullptr, &cause),
            FetchResult::Failed);
  EXPECT_EQ(cause, "https required");
}

TEST_F(WeatherPollerTest, EnsembleStageKeepsItsOwnValidators) {
  ManualClock clock(TEN + 60);
  server.route("/v1/forecast", [](const RecordedRequest&) {
    TestResponse r;
    r.body = OpenMeteoForecastDocument(TEN, TEN, 24);
    return r;
  });
  server.route("/v1/ensemble", [](const RecordedRequest& r) {
    TestResponse answer;
    answer.headers = {{"Expires", HttpDate(TEN + 7200)}, {"Last-Modified", LAST_MODIFIED}};
    if (r.header("if-modified-since") == LAST_MODIFIED)
      answer.status = 304;
    else
      answer.body = OpenMeteoEnsembleDocument(TEN, 24, 40);
    return answer;
  });
  auto home = makeLocation(openMeteo.get());
  LogCapture log;
  // The days value 3 is passed on as forecast_days of the ensemble request.
  UpdateLocation(home.get(), &settings, 3, true);
  ASSERT_NE(home->ensemble, nullptr);
  EXPECT_EQ(home->ensemble->size(), 24);
  EXPECT_EQ(home->ensemble->get(12)->timestamp, TEN + 12 * 3600);
  EXPECT_DOUBLE_EQ(home->ensemble->get(12)->solarMin, 212);
  EXPECT_DOUBLE_EQ(home->ensemble->get(12)->solarMax, 212 + 390);
  EXPECT_EQ(home->ensembleValidators.expires, TEN + 7200);
  // The forecast answers carry no Expires, so their validators keep expires 0, while the
  // ensemble's hold 12:00.
  EXPECT_EQ(home->forecastValidators.expires, 0);
  EXPECT_TRUE(log.has(L"Location Home (openmeteo:52.5200,13.4100): ensemble updated (24 points)", KVLOG_DEBUG, 6));

  // At 10:16 the forecast is fetched again while the ensemble is still fresh. At 12:00, equal to
  // its Expires, the ensemble is asked conditionally, and the 304 keeps the same series.
  ManualClock::now = TEN + 960;
  UpdateLocation(home.get(), &settings, 3, true);
  EXPECT_TRUE(
      log.has(L"Location Home (openmeteo:52.5200,13.4100): ensemble still fresh, request skipped", KVLOG_DEBUG, 7));
  ManualClock::now = TEN + 7200;
  StructArray<EnsemblePoint>* ensemble = home->ensemble;
  UpdateLocation(home.get(), &settings, 3, true);
  EXPECT_TRUE(log.has(L"Location Home (openmeteo:52.5200,13.4100): ensemble not modified", KVLOG_DEBUG, 6));
  EXPECT_EQ(home->ensemble, ensemble);

  // One forecast request per call, since the forecast never has an Expires.
  EXPECT_EQ(server.requestsTo("/v1/forecast").size(), 3u);
  auto ensembleRequests = server.requestsTo("/v1/ensemble");
  ASSERT_EQ(ensembleRequests.size(), 2u);
  EXPECT_EQ(ensembleRequests[0].args.at("models"), "icon_seamless");
  EXPECT_EQ(ensembleRequests[0].args.at("forecast_days"), "3");
  EXPECT_EQ(ensembleRequests[1].header("if-modified-since"), LAST_MODIFIED);
}

TEST_F(WeatherPollerTest, UnsortedForecastsAreSortedBeforeUse) {
  ManualClock clock(FIXTURE_DAY + 11 * 3600);
  std::string fixture = ReadFixture("metno_compact.json");
  server.route("/compact", [fixture](const RecordedRequest&) {
    TestResponse r;
    r.body = fixture;
    return r;
  });
  auto oslo = makeLocation(metNo.get());
  LogCapture log;
  // The parser keeps MET Norway's response order (13:00 first); the stored series must come out in
  // ascending time.
  UpdateLocation(oslo.get(), &settings, 2, false);
  ASSERT_NE(oslo->forecast, nullptr);
  ASSERT_EQ(oslo->forecast->size(), 5);
  for (int i = 1; i < oslo->forecast->size(); i++)
    EXPECT_LT(oslo->forecast->get(i - 1)->timestamp, oslo->forecast->get(i)->timestamp);
  EXPECT_TRUE(log.has(L"Location Home (metno:52.5200,13.4100): forecast updated (5 hourly points)", KVLOG_DEBUG, 6));
  EXPECT_EQ(CurrentTimestamp(oslo.get()), -1);  // the first point (12:00) is after 11:00
  // At 12:30 the 12:00 point is the latest one not after the clock.
  ManualClock::now = FIXTURE_DAY + 12 * 3600 + 1800;
  UpdateLocation(oslo.get(), &settings, 2, false);
  EXPECT_EQ(CurrentTimestamp(oslo.get()), FIXTURE_DAY + 12 * 3600);
}

// The real poller thread: stopping during the wait is immediate; stopping during a cycle ends
// it after the location being updated.
TEST_F(WeatherPollerTest, ShutdownDuringWaitAndDuringCycle) {
  std::atomic<int> forecasts{0};
  server.route("/v1/forecast", [&forecasts](const RecordedRequest&) {
    forecasts++;
    TestResponse r;
    // No ManualClock is set in these two runs, so the documents are built from time(nullptr). The
    // current block is a minute old and the hourly series starts at the current hour, so a
    // snapshot can form.
    r.body = OpenMeteoForecastDocument(time(nullptr) - 60, time(nullptr) / 3600 * 3600, 24);
    // Each answer takes 700 ms, leaving time to call stop while A's request is still open.
    r.delayMs = 700;
    return r;
  });
  std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  std::string cfg =
      "CACertificate = " + pki().caFile() + "\nLocation = A: 1, 1\nLocation = B: 2, 2\nLocation = C: 3, 3\n";
  {
    ModuleRun run;
    ASSERT_TRUE(run.start(cfg, base));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (forecasts < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(forecasts, 1);  // A's request is in progress
    auto start = std::chrono::steady_clock::now();
    run.stop();
    // stop waits for A's delayed answer, but then leaves the cycle instead of requesting B and C.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(forecasts, 1);  // B and C were not visited
  }
  {
    forecasts = 0;
    ModuleRun run;
    ASSERT_TRUE(run.start("CACertificate = " + pki().caFile() + "\nLocation = A: 1, 1\n", base));
    WeatherLocation* a = ResolveLocation(L"A");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CurrentTimestamp(a) < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(CurrentTimestamp(a), 0);  // first cycle done; the thread now waits 60 s
    auto start = std::chrono::steady_clock::now();
    run.stop();
    // Under one second shows the wait before the next cycle is interrupted rather than slept out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// A location whose service fails does not hold up the others, and a hanging service holds up
// shutdown no longer than RequestTimeout.
TEST_F(WeatherPollerTest, FailingAndHangingServicesDoNotStopTheCycleOrShutdown) {
  server.route("/v1/forecast", [](const RecordedRequest& r) {
    TestResponse a;
    // Locations are told apart by the latitude argument. A (1.0000) always gets a 500, and C
    // (3.0000) gets an answer delayed far past the timeout.
    if (r.args.count("latitude") != 0 && r.args.at("latitude") == "1.0000") {
      a.status = 500;
      return a;
    }
    if (r.args.count("latitude") != 0 && r.args.at("latitude") == "3.0000") {
      a.delayMs = 20000;  // answers long after the request timeout
      return a;
    }
    a.body = OpenMeteoForecastDocument(time(nullptr) - 60, time(nullptr) / 3600 * 3600, 24);
    return a;
  });
  std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  ModuleRun run;
  // RequestTimeout = 1 bounds how long C's hanging request can hold the poller.
  ASSERT_TRUE(run.start("CACertificate = " + pki().caFile() +
                            "\nRequestTimeout = 1\nLocation = A: 1, 1\nLocation = B: 2, 2\nLocation = C: 3, 3\n",
                        base));
  WeatherLocation* b = ResolveLocation(L"B");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (CurrentTimestamp(b) < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(CurrentTimestamp(b), 0);  // B was served after A failed
  EXPECT_EQ(CurrentTimestamp(ResolveLocation(L"A")), -1);
  // C's request is now hanging; shutdown waits at most for its one-second timeout.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Three recorded requests mean C's request has been sent.
  while (server.requests().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto start = std::chrono::steady_clock::now();
  run.stop();
  // 2500 ms leaves room for the one-second timeout plus thread shutdown.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// A 429 or 503 with Retry-After holds back that location's next forecast request until the
// given time while other locations go on being fetched; other answers change nothing.
TEST_F(WeatherPollerTest, RetryAfterHoldsBackOnlyThatLocation) {
  struct Case {
    int status;
    // The value is either delta seconds or an HTTP date; both forms appear in the cases.
    std::string retryAfter;  // empty: no header
    int64_t heldUntil;       // TEN: not held
    const wchar_t* until;
  } cases[] = {
      {429, "120", TEN + 120, L"2024-06-01T10:02:00Z"},
      {503, HttpDate(TEN + 300), TEN + 300, L"2024-06-01T10:05:00Z"},
      {429, "", TEN, nullptr},
      {500, "120", TEN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.retryAfter);
    ManualClock clock(TEN);
    std::atomic<int> refusals{0};
    server.route("/v1/forecast", [&c, &refusals](const RecordedRequest& r) {
      TestResponse a;
      // Only Home's first request is refused. Riga's latitude never matches, and every later Home
      // request gets a full document.
      if (r.args.at("latitude") == "52.5200" && refusals++ == 0) {
        a.status = c.status;
        if (!c.retryAfter.empty()) a.headers = {{"Retry-After", c.retryAfter}};
      } else {
        a.body = OpenMeteoForecastDocument(TEN, TEN, 24);
      }
      return a;
    });
    // Requests from the previous case are cleared so the counts below start from zero.
    server.clearRequests();
    auto home = makeLocation(openMeteo.get());
    WeatherLocation riga(L"Riga", 56.95, 24.11, openMeteo.get(), "openmeteo:56.9500,24.1100");
    LogCapture log;

    std::vector<int64_t> homeRequests;
    // The times straddle both hold ends: 10:01:59 and 10:02:00 for the 120-second hold, and
    // 10:04:59 and 10:05:00 for the HTTP date. A request is sent once the clock equals the held
    // time.
    for (int64_t t : {TEN, TEN + 60, TEN + 119, TEN + 120, TEN + 299, TEN + 300}) {
      ManualClock::now = t;
      size_t before = server.requestsTo("/v1/forecast").size();
      UpdateLocation(home.get(), &settings, 2, false);
      if (server.requestsTo("/v1/forecast").size() > before) homeRequests.push_back(t);
      UpdateLocation(&riga, &settings, 2, false);
    }
    // No Expires: without a hold every cycle asks again.
    ASSERT_GE(homeRequests.size(), 2u);
    EXPECT_EQ(homeRequests[0], TEN);
    // Without a hold the next request comes at the next cycle, 10:01; with one, at the first cycle
    // at or after the held time.
    EXPECT_EQ(homeRequests[1], c.heldUntil == TEN ? TEN + 60 : c.heldUntil);
    // Riga is fetched on all six cycles, so a hold applies to one location only.
    EXPECT_EQ(server.requestsTo("/v1/forecast").size(), homeRequests.size() + 6);  // Riga every time
    EXPECT_GT(CurrentTimestamp(home.get()), 0);

    // Only a 429 or 503 carrying Retry-After logs this warning, with the end time in ISO form. A
    // 500 with the header, or a 429 without it, changes nothing.
    EXPECT_EQ(log.countContaining(L"service asked to retry later"), c.until != nullptr ? 1 : 0);
    if (c.until != nullptr) {
      EXPECT_TRUE(log.has(std::wstring(L"Location Home (openmeteo:52.5200,13.4100): service asked to retry later; no "
                                       L"forecast request before ") +
                              c.until,
                          KVLOG_WARNING));
    }
  }
}
