// The response cache: a restarted module serves the stored data at once and asks the
// services only what it would have asked without the restart; broken, foreign and old files
// are ignored; write failures never stop polling; files of vanished locations are swept.
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cache_record.h"
#include "documents.h"
#include "fetch.h"
#include "handlers.h"
#include "module_test_support.h"
#include "response_cache.h"
#include "temp_dir.h"
#include "test_support.h"
#include "wait_until.h"

namespace {

const char* const LAST_MODIFIED = "Sat, 01 Jun 2024 09:58:00 GMT";
const char* const HOME_KEY = "openmeteo:52.5200,13.4100";
const char* const OSLO_KEY = "metno:59.9139,10.7522";
constexpr int64_t TEN = FIXTURE_DAY + 10 * 3600;  // 2024-06-01T10:00:00Z
const std::wstring WARNING_PREFIX = L"Ignoring weather cache file ";

std::wstring Metric(MetricHandler handler, const wchar_t* name, const wchar_t* arg, MetricResult* rc) {
  wchar_t buffer[MAX_RESULT_LENGTH] = L"";
  *rc = handler(name, arg, buffer, nullptr);
  return buffer;
}

// The value of a metric, or the result's name when the handler did not succeed.
std::wstring Value(MetricHandler handler, const wchar_t* name, const wchar_t* arg = nullptr) {
  MetricResult rc;
  std::wstring text = Metric(handler, name, arg, &rc);
  return rc == MetricResult::Success ? text : MetricResultName(rc);
}

using kvtest::ReadFile;
using kvtest::WriteFile;

// Waits of these tests: a poll cycle on a loaded machine takes seconds, never twenty.
bool WaitFor(const std::function<bool()>& done, int seconds = 20) { return kvtest::WaitUntil(done, seconds * 1000); }

// Should the module block on a FIFO planted at a cache file's name, opens the FIFO's other end
// after a while (and again as long as needed), so that the test fails instead of hanging.
class FifoRescue {
public:
  explicit FifoRescue(std::string fifo) : m_fifo(std::move(fifo)) {
    if (m_fifo.empty()) return;
    m_thread = std::thread([this] {
      for (int waitMs = 20000; !WaitUntilDone(waitMs); waitMs = 200) {
        int fd = open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails unless a reader waits
        if (fd >= 0) {
          m_rescued = true;
          close(fd);
        }
      }
    });
  }
  ~FifoRescue() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
  }
  bool rescued() const { return m_rescued; }

private:
  bool WaitUntilDone(int ms) {
    return kvtest::WaitUntil([this] { return m_done.load(); }, ms);
  }
  std::string m_fifo;
  std::atomic<bool> m_done{false}, m_rescued{false};
  std::thread m_thread;
};

class ResponseCacheTest : public HttpsServiceTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HttpsServiceTest::SetUp());
    ASSERT_TRUE(tmp.ok());
    root = tmp.path();
    cacheDir = root + "/state/weather";  // not there yet: the module creates it
  }

  void TearDown() override {
    run.stop();
    server.stop();
  }

  // Answers like the services: Last-Modified, Expires one hour after the test clock, 304 for a
  // matching If-Modified-Since. Requests wait while `gate` is closed.
  void serveEverything() {
    auto answer = [this](const RecordedRequest& r, const std::string& body) {
      WaitFor([this] { return gateOpen.load(); }, 10);
      TestResponse a;
      a.headers = {{"Last-Modified", LAST_MODIFIED}, {"Expires", HttpDate(ManualClock::now + 3600)}};
      if (r.header("if-modified-since") == LAST_MODIFIED)
        a.status = 304;
      else
        a.body = body;
      return a;
    };
    server.route("/v1/forecast", [answer](const RecordedRequest& r) {
      return answer(r, OpenMeteoForecastDocument(TEN + 900, TEN - 3600, 48, 20));
    });
    server.route("/v1/ensemble", [answer](const RecordedRequest& r) {
      return answer(r, OpenMeteoEnsembleDocument(TEN - 3600, 48, 10));
    });
    server.route("/compact", [this, answer](const RecordedRequest& r) {
      if (!metNoRefuses) return answer(r, MetNoDocument(TEN - 2 * 3600, 12, 5));
      TestResponse refusal;
      refusal.status = 429;
      refusal.headers = {{"Retry-After", "600"}};
      return refusal;
    });
  }

  bool start(const std::string& extra = "") {
    return run.start("CACertificate = " + pki().caFile() + "\nUserAgent = WeatherTest/1.0 ops@example.org\n" +
                         "EnableEnsemble = yes\nCacheDirectory = " + cacheDir + "\nLocation = Home: 52.52, 13.41\n" +
                         extra + "[Weather/Location/Oslo]\nLatitude = 59.9139\nLongitude = 10.7522\nProvider = metno\n",
                     "https://127.0.0.1:" + std::to_string(server.port()));
  }

  std::string path(const char* key, CacheKind kind) const { return cacheDir + "/" + CacheFileName(key, kind); }

  bool decode(const char* key, CacheKind kind, CacheRecord* record) const {
    const char* reason = nullptr;
    return DecodeCacheRecord(ReadFile(path(key, kind)), false, record, &reason);
  }

  // Waits (bounded) until the poller's first cycle has logged `count` lines containing `part`.
  bool waitForLog(const LogCapture& log, const std::wstring& part, int count) {
    return WaitFor([&] { return log.countContaining(part) >= count; });
  }

  ModuleRun run;
  kvtest::TempDir tmp{"kv-weather-cache"};
  std::string root, cacheDir;
  std::atomic<bool> gateOpen{true};
  std::atomic<bool> metNoRefuses{false};
};

}  // namespace

TEST_F(ResponseCacheTest, RestartServesStoredDataAtOnceAndHonoursTheStoredValidators) {
  serveEverything();
  ManualClock clock(TEN + 1200);
  {
    LogCapture log;
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForLog(log, L"updated", 3)) << "first cycle did not store forecasts and ensemble";
    run.stop();
  }
  ASSERT_EQ(server.requests().size(), 3u);
  CacheRecord stored;
  ASSERT_TRUE(decode(HOME_KEY, CacheKind::Forecast, &stored));
  EXPECT_EQ(stored.fetched, TEN + 1200);
  EXPECT_EQ(stored.validators.expires, TEN + 1200 + 3600);
  EXPECT_STREQ(stored.validators.lastModified, LAST_MODIFIED);

  // Ten minutes later, still fresh by Expires: everything answers before the first cycle, and
  // the first cycle sends nothing.
  server.clearRequests();
  ManualClock::now = TEN + 1800;
  {
    LogCapture log;
    gateOpen = false;  // a request reaching the server would hang here and fail the checks below
    ASSERT_TRUE(start());
    EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(Home)", L"T"), L"19.0");
    EXPECT_EQ(Value(DataAgeHandler, L"Weather.DataAge(Home)"), L"900");
    EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(Oslo)", L"T"), L"6.0");  // the 10:00 hour
    EXPECT_EQ(Value(DataAgeHandler, L"Weather.DataAge(Oslo)"), L"1800");
    Table forecast, ensemble;
    ASSERT_EQ(ForecastTableHandler(L"Weather.Forecast(Home)", nullptr, &forecast, nullptr), MetricResult::Success);
    EXPECT_EQ(forecast.getNumRows(), 48);
    ASSERT_EQ(EnsembleTableHandler(L"Weather.ForecastEnsemble(Home)", nullptr, &ensemble, nullptr),
              MetricResult::Success);
    EXPECT_EQ(ensemble.getNumRows(), 48);
    ASSERT_TRUE(waitForLog(log, L"still fresh, request skipped", 3));
    EXPECT_TRUE(server.requests().empty());
    gateOpen = true;
    run.stop();
  }

  // Past the stored Expires: the first cycle asks conditionally, and the 304 renews the file.
  ManualClock::now = TEN + 1200 + 3600 + 60;
  {
    LogCapture log;
    ASSERT_TRUE(start());
    // Before any answer the snapshot has already moved on to the 11:00 hour.
    EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(Home)", L"T"), L"21.0");
    EXPECT_EQ(Value(DataAgeHandler, L"Weather.DataAge(Home)"), L"1260");
    ASSERT_TRUE(waitForLog(log, L"not modified", 3));
    run.stop();
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const RecordedRequest& r : requests) EXPECT_EQ(r.header("if-modified-since"), LAST_MODIFIED) << r.path;
  ASSERT_TRUE(decode(HOME_KEY, CacheKind::Ensemble, &stored));
  EXPECT_EQ(stored.fetched, TEN + 4860);
  EXPECT_EQ(stored.validators.expires, TEN + 4860 + 3600);
}

// Each case spoils Home's stored forecast; the module must not serve it, must say so once
// (an old file is normal and not worth a warning), must not wait on it, and the next fetch
// replaces it with the service's data.
TEST_F(ResponseCacheTest, BrokenForeignOldAndPlantedFilesAreIgnoredAndReplaced) {
  serveEverything();
  ManualClock clock(TEN + 1200);
  CacheRecord good;
  good.key = HOME_KEY;
  good.fetched = TEN;
  good.validators.expires = TEN + 7200;
  good.body = OpenMeteoForecastDocument(TEN + 900, TEN - 3600, 48, 20);
  std::string encoded = EncodeCacheRecord(good);
  CacheRecord foreign = good;
  foreign.key = "openmeteo:48.1400,11.5800";
  CacheRecord old = good;
  old.fetched = TEN + 1200 - 3601;
  // Would be fresh until its Expires and of age zero for CacheMaxAge.
  CacheRecord future = good;
  future.fetched = TEN + 1200 + 600;
  future.validators.expires = TEN + 1200 + 7200;
  const std::string outside = root + "/outside.cache";  // a whole record, but not in the folder

  enum class Plant { File, Fifo, LinkOutside };
  struct Case {
    const char* name;
    Plant plant;
    std::string content;
    bool served;
    int warnings;
  } cases[] = {
      {"whole (control)", Plant::File, encoded, true, 0},
      {"truncated", Plant::File, encoded.substr(0, encoded.size() - 10), false, 1},
      {"header cut", Plant::File, encoded.substr(0, 40), false, 1},
      {"another location", Plant::File, EncodeCacheRecord(foreign), false, 1},
      {"older than CacheMaxAge", Plant::File, EncodeCacheRecord(old), false, 0},
      {"fetched in the future", Plant::File, EncodeCacheRecord(future), false, 1},
      {"body that does not parse", Plant::File,
       encoded.substr(0, encoded.size() - good.body.size()) + std::string(good.body.size(), 'x'), false, 1},
      {"FIFO", Plant::Fifo, "", false, 1},
      {"link out of the folder", Plant::LinkOutside, encoded, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(cacheDir);
    const std::string file = path(HOME_KEY, CacheKind::Forecast);
    if (c.plant == Plant::File) WriteFile(file, c.content);
    if (c.plant == Plant::Fifo) {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }
    if (c.plant == Plant::LinkOutside) {
      WriteFile(outside, c.content);
      std::filesystem::create_symlink(outside, file);
    }
    LogCapture log;
    gateOpen = false;
    {
      FifoRescue rescue(c.plant == Plant::Fifo ? file : "");
      ASSERT_TRUE(start("CacheMaxAge = 3600\n"));
      EXPECT_FALSE(rescue.rescued()) << "the start waited on the FIFO";
    }
    EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(Home)", L"T"), c.served ? L"19.0" : L"Error");
    EXPECT_EQ(log.countContaining(WARNING_PREFIX), c.warnings);
    gateOpen = true;
    CacheRecord replaced;
    EXPECT_TRUE(WaitFor([&] {
      // Only a regular file is read here too: opening the FIFO would wait for a writer.
      return std::filesystem::is_regular_file(std::filesystem::symlink_status(file)) &&
             decode(HOME_KEY, CacheKind::Forecast, &replaced) && replaced.fetched == TEN + 1200;
    }));
    EXPECT_EQ(replaced.key, HOME_KEY);
    EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(Home)", L"T"), L"19.0");
    if (c.plant == Plant::LinkOutside) {
      EXPECT_EQ(ReadFile(outside), c.content);  // the link was replaced, not its target
    }
    run.stop();
    std::filesystem::remove_all(cacheDir);
  }
}

TEST_F(ResponseCacheTest, FailedWritesAreReportedOnceAndPollingGoesOn) {
  serveEverything();
  ManualClock clock(TEN + 1200);
  std::filesystem::create_directories(root);
  WriteFile(root + "/state", "a file where the cache directory should be");
  LogCapture log;
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitForLog(log, L"updated", 3));
  EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(Home)", L"T"), L"19.0");
  EXPECT_EQ(
      log.countContaining(L"Cannot use weather cache directory " + std::wstring(cacheDir.begin(), cacheDir.end())), 1);
  EXPECT_EQ(log.countContaining(L"Cannot write weather cache file "), 3);
  int warnings = 0;
  for (const LogCapture::Entry& e : log.entries())
    if (e.severity == KVLOG_WARNING && e.text.find(L"Cannot write weather cache file ") == 0) warnings++;
  EXPECT_EQ(warnings, 1);
}

// Run-time locations are stored like configured ones and read back on their first visit;
// the sweep removes stale files of locations nobody asks for, and interrupted writes.
TEST_F(ResponseCacheTest, AdHocLocationsAreCachedAndVanishedOnesSwept) {
  serveEverything();
  ManualClock clock(TEN + 1200);
  const char* adHocKey = "openmeteo:48.1400,11.5800";
  {
    LogCapture log;
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForLog(log, L"updated", 3));  // the poller now waits for its next cycle
    WeatherLocation* adHoc = ResolveLocation(L"48.14,11.58");
    ASSERT_NE(adHoc, nullptr);
    UpdateLocation(adHoc, g_weather.fetchSettings, g_weather.forecastDays, g_weather.ensembleEnabled);
    run.stop();
  }
  CacheRecord stored;
  ASSERT_TRUE(decode(adHocKey, CacheKind::Forecast, &stored));

  // Stale and fresh files of locations that are not configured, a leftover temporary file
  // and a file that is not ours.
  CacheRecord stale = stored;
  stale.key = "metno:1.0000,2.0000";
  stale.fetched = TEN + 1200 - WEATHER_DEFAULT_CACHE_MAX_AGE - 1;
  WriteFile(path(stale.key.c_str(), CacheKind::Forecast), EncodeCacheRecord(stale));
  std::string leftover = path(HOME_KEY, CacheKind::Forecast) + ".tmp.Ab12Cd";
  WriteFile(leftover, "half a file");
  WriteFile(cacheDir + "/notes.txt", "keep me");

  server.clearRequests();
  ManualClock::now = TEN + 1800;
  LogCapture log;
  ASSERT_TRUE(start());
  EXPECT_FALSE(std::filesystem::exists(path(stale.key.c_str(), CacheKind::Forecast)));
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(cacheDir + "/notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(path(adHocKey, CacheKind::Forecast)));  // young: may be asked for again

  ASSERT_TRUE(waitForLog(log, L"still fresh, request skipped", 3));
  WeatherLocation* adHoc = ResolveLocation(L"48.14, 11.58");
  ASSERT_NE(adHoc, nullptr);
  EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(48.14,11.58)", L"T"), L"Error");
  UpdateLocation(adHoc, g_weather.fetchSettings, g_weather.forecastDays, g_weather.ensembleEnabled);
  EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(48.14,11.58)", L"T"), L"19.0");
  EXPECT_TRUE(server.requests().empty());  // restored and still fresh
}

// A restart during a Retry-After hold does not ask the service before the time it named.
TEST_F(ResponseCacheTest, RetryAfterHoldOutlivesARestart) {
  serveEverything();
  ManualClock clock(TEN + 1200);
  {
    LogCapture log;
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForLog(log, L"updated", 3));
    run.stop();
  }
  ManualClock::now = TEN + 4860;  // past Expires
  metNoRefuses = true;
  {
    LogCapture log;
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForLog(log, L"service asked to retry later", 1));
    ASSERT_TRUE(waitForLog(log, L"not modified", 2));  // Home's forecast and ensemble
    run.stop();
  }
  ASSERT_EQ(server.requestsTo("/compact").size(), 2u);

  ManualClock::now = TEN + 4860 + 120;
  LogCapture log;
  ASSERT_TRUE(start());
  EXPECT_EQ(Value(CurrentValueHandler, L"Weather.Temperature(Oslo)", L"T"), L"6.5");  // the 11:00 hour
  ASSERT_TRUE(waitForLog(log, L"held back until", 1));
  EXPECT_TRUE(
      log.has(L"Location Oslo (metno:59.9139,10.7522): forecast held back until 2024-06-01T11:31:00Z, as the "
              L"service asked",
              KVLOG_DEBUG, 7));
  EXPECT_EQ(server.requestsTo("/compact").size(), 2u);
}

// A stored hold far ahead (a clock that was set back, a file not written by the module) is cut
// to the longest hold a service can ask for, counted from the start, and the cut time is kept:
// a later restart does not begin another full hold.
TEST_F(ResponseCacheTest, FarStoredHoldIsCutOnceAndKept) {
  serveEverything();
  ManualClock clock(TEN + 1200);
  CacheRecord held;
  held.key = OSLO_KEY;
  held.fetched = TEN;
  held.holdUntil = TEN + 30 * 24 * 3600;
  held.body = MetNoDocument(TEN - 2 * 3600, 12, 5);
  std::filesystem::create_directories(cacheDir);
  WriteFile(path(OSLO_KEY, CacheKind::Forecast), EncodeCacheRecord(held));
  const int64_t cut = TEN + 1200 + WEATHER_MAX_RETRY_AFTER;

  for (int64_t now : {TEN + 1200, TEN + 1200 + 3 * 3600}) {
    SCOPED_TRACE(now);
    ManualClock::now = now;
    LogCapture log;
    ASSERT_TRUE(start());
    EXPECT_EQ(ResolveLocation(L"Oslo")->forecastRetryAt, cut);
    CacheRecord stored;
    ASSERT_TRUE(decode(OSLO_KEY, CacheKind::Forecast, &stored));
    EXPECT_EQ(stored.holdUntil, cut);
    EXPECT_EQ(stored.body, held.body);
    ASSERT_TRUE(waitForLog(log, L"forecast held back until", 1));
    run.stop();
  }
  EXPECT_TRUE(server.requestsTo("/compact").empty());
}
