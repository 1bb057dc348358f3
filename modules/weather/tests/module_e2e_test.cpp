// weather.kvx loaded in process the way kvhost loads it (kvtest::InProcessModule: dlopen,
// KvSubAgentRegister, init with a Config), every provider pointed at the local HTTPS server,
// and queried through kvhost's dispatcher.
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "documents.h"
#include "in_process_module.h"
#include "wait_until.h"
#include "kavori.h"
#include "kv_agent.h"
#include "test_support.h"

namespace {

const char* const LAST_MODIFIED = "Sat, 01 Jun 2024 09:58:00 GMT";

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// The three services on one server, answering with documents around the real clock.
class WeatherModuleE2ETest : public HttpsServiceTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HttpsServiceTest::SetUp());
    // Open-Meteo: no Expires (as the service documents), Last-Modified for conditional requests.
    server.route("/v1/forecast", [this](const RecordedRequest& r) {
      TestResponse a;
      a.headers = {{"Last-Modified", LAST_MODIFIED}, {"Content-Type", "application/json; charset=utf-8"}};
      if (r.header("if-modified-since") == LAST_MODIFIED)
        a.status = 304;
      else
        a.body = OpenMeteoForecastDocument(Now() - 60, hours.point(-3), 24, 20);
      return a;
    });
    server.route("/v1/ensemble", [this](const RecordedRequest&) {
      TestResponse a;
      a.headers = {{"Expires", HttpDate(Now() + 3600)}};
      a.body = OpenMeteoEnsembleDocument(hours.point(0), 24, 40);
      return a;
    });
    // MET Norway: Expires half an hour ahead, gzip, and a user agent is required.
    server.route("/compact", [this](const RecordedRequest& r) {
      TestResponse a;
      if (r.header("user-agent").find("ops@example.org") == std::string::npos) {
        a.status = 403;
        return a;
      }
      a.headers = {
          {"Expires", HttpDate(Now() + 1800)}, {"Last-Modified", HttpDate(Now() - 600)}, {"Content-Encoding", "gzip"}};
      a.body = GzipCompress(MetNoDocument(hours.point(-2), 30, 5));
      return a;
    });
    // Bright Sky: no validators at all.
    server.route("/weather", [this](const RecordedRequest&) {
      TestResponse a;
      a.body = BrightSkyDocument(hours.point(-1), 48, 15);
      return a;
    });
  }

  std::string config() const {
    return "[Weather]\n" + ServiceUrlsConfig(baseUrl(), pki().caFile()) +
           "UserAgent = KavoriTest/1.0 (ops@example.org)\n"
           "EnableEnsemble = yes\n"
           "PollInterval = 60\n"
           "ForecastDays = 1\n"
           "RequestTimeout = 5\n"
           "Location = Home: 52.52, 13.41\n"
           "[Weather/Location/Oslo]\nLatitude = 59.9139\nLongitude = 10.7522\nProvider = metno\n"
           "[Weather/Location/Berlin]\nLatitude = 52.52\nLongitude = 13.405\nProvider = brightsky\n";
  }

  // Waits (bounded) until every location has data, i.e. the first cycle is through.
  bool waitForFirstCycle() {
    return kvtest::WaitUntil(
        [this] {
          Table ensemble;
          return module.metric(L"Weather.Temperature(Home)", nullptr) == MetricResult::Success &&
                 module.metric(L"Weather.Temperature(Oslo)", nullptr) == MetricResult::Success &&
                 module.metric(L"Weather.Temperature(Berlin)", nullptr) == MetricResult::Success &&
                 module.table(L"Weather.ForecastEnsemble(Home)", &ensemble) == MetricResult::Success;
        },
        30000, 50);
  }

  const HourlySeries hours{Now()};
  kvtest::InProcessModule module{"weather.kvx", L"weather"};
};

}  // namespace

TEST_F(WeatherModuleE2ETest, RegistrationRecord) {
  ASSERT_TRUE(module.startWithText(config()));
  const ModuleRegistration* r = module.record();
  EXPECT_EQ(r->magic, KV_MODULE_MAGIC);
  EXPECT_STREQ(r->name, L"WEATHER");
  EXPECT_STREQ(r->version, KV_AGENT_VERSION_STRING);
  EXPECT_EQ(r->commandHandler, nullptr);
  struct Expected {
    const wchar_t* name;
    const wchar_t* arg;
    MetricDataType type;
    const wchar_t* description;
  } metrics[] = {
      {L"Weather.CloudCover(*)", L"C", MetricDataType::Float, L"Weather: cloud cover for {instance} (%)"},
      {L"Weather.DataAge(*)", nullptr, MetricDataType::Int64,
       L"Weather: age of current observation for {instance} (seconds)"},
      {L"Weather.DirectRadiation(*)", L"D", MetricDataType::Float, L"Weather: direct radiation for {instance} (W/m2)"},
      {L"Weather.Precipitation(*)", L"P", MetricDataType::Float, L"Weather: precipitation for {instance} (mm)"},
      {L"Weather.Provider(*)", nullptr, MetricDataType::String, L"Weather: data provider for {instance}"},
      {L"Weather.RelativeHumidity(*)", L"H", MetricDataType::Float, L"Weather: relative humidity for {instance} (%)"},
      {L"Weather.ShortwaveRadiation(*)", L"S", MetricDataType::Float,
       L"Weather: shortwave radiation for {instance} (W/m2)"},
      {L"Weather.Temperature(*)", L"T", MetricDataType::Float, L"Weather: temperature for {instance} (C)"},
      {L"Weather.WindSpeed(*)", L"W", MetricDataType::Float, L"Weather: wind speed for {instance} (km/h)"},
      {L"Weather.LastFetchSuccess(*)", L"S", MetricDataType::Int64,
       L"Weather: time of last successful forecast fetch for {instance} (UNIX time)"},
      {L"Weather.LastFetchFailure(*)", L"F", MetricDataType::Int64,
       L"Weather: time of last failed forecast fetch for {instance} (UNIX time)"},
      {L"Weather.LastFetchFailureReason(*)", L"R", MetricDataType::String,
       L"Weather: reason of last failed forecast fetch for {instance}"},
  };
  const size_t count = sizeof(metrics) / sizeof(metrics[0]);
  ASSERT_EQ(r->numMetrics, count);
  for (size_t i = 0; i < count; i++) {
    EXPECT_STREQ(r->metrics[i].name, metrics[i].name);
    if (metrics[i].arg == nullptr)
      EXPECT_EQ(r->metrics[i].arg, nullptr);
    else
      EXPECT_STREQ(r->metrics[i].arg, metrics[i].arg);
    EXPECT_EQ(r->metrics[i].dataType, metrics[i].type);
    EXPECT_STREQ(r->metrics[i].description, metrics[i].description);
  }
  ASSERT_EQ(r->numLists, 1u);
  EXPECT_STREQ(r->lists[0].name, L"Weather.Locations");
  ASSERT_EQ(r->numTables, 3u);
  EXPECT_STREQ(r->tables[2].name, L"Weather.Locations");
  EXPECT_STREQ(r->tables[2].instanceColumns, L"NAME");
  EXPECT_STREQ(r->tables[0].name, L"Weather.Forecast(*)");
  EXPECT_STREQ(r->tables[0].instanceColumns, L"TIME");
  EXPECT_STREQ(r->tables[0].description, L"Weather: hourly weather/solar forecast curve");
  EXPECT_STREQ(r->tables[1].name, L"Weather.ForecastEnsemble(*)");
  EXPECT_STREQ(r->tables[1].instanceColumns, L"TIME");
  EXPECT_STREQ(r->tables[1].description, L"Weather: ensemble forecast spread (solar/temperature)");
  // The module exports its entry point and nothing of its inner workings.
  void* self = dlopen((std::string(getenv("KV_BIN_DIR")) + "/weather.kvx").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(dlsym(self, "g_weather"), nullptr);
  dlclose(self);
}

TEST_F(WeatherModuleE2ETest, LocationsFromEveryProviderAreServed) {
  LogCapture log;
  ASSERT_TRUE(module.startWithText(config()));
  ASSERT_TRUE(waitForFirstCycle()) << "the poller did not fill the locations";

  std::wstring text;
  // Open-Meteo's own current conditions: one minute old, temperature base - 1.
  ASSERT_EQ(module.metric(L"Weather.Temperature(Home)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"19.0");
  ASSERT_EQ(module.metric(L"Weather.DataAge(home)", &text), MetricResult::Success);
  EXPECT_GE(std::stol(text), 60);
  EXPECT_LT(std::stol(text), 120);
  EXPECT_EQ(module.metric(L"Weather.DirectRadiation(Home)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"201.0");
  // MET Norway: the snapshot is the latest point at or before now (point 2 of the series), wind in km/h.
  ASSERT_EQ(module.metric(L"Weather.Temperature(Oslo)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"6.0");
  ASSERT_EQ(module.metric(L"Weather.WindSpeed(Oslo)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"9.0");
  EXPECT_EQ(module.metric(L"Weather.DirectRadiation(Oslo)", &text), MetricResult::Error);
  // Bright Sky: point 1 of its series, solar in W/m2.
  ASSERT_EQ(module.metric(L"Weather.Temperature(Berlin)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"15.5");
  ASSERT_EQ(module.metric(L"Weather.ShortwaveRadiation(Berlin)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"250.0");

  for (auto c : {std::make_pair(L"Home", L"openmeteo"), std::make_pair(L"Oslo", L"metno"),
                 std::make_pair(L"Berlin", L"brightsky"), std::make_pair(L"48.14, 11.58", L"openmeteo")}) {
    ASSERT_EQ(module.metric(std::wstring(L"Weather.Provider(") + c.first + L")", &text), MetricResult::Success);
    EXPECT_EQ(text, c.second);
  }
  // An ad-hoc location is created by the request and has no data until a later cycle.
  EXPECT_EQ(module.metric(L"Weather.Temperature(48.14, 11.58)", &text), MetricResult::Error);
  EXPECT_EQ(module.metric(L"Weather.Temperature(Atlantis)", &text), MetricResult::NoSuchInstance);

  StringList list;
  ASSERT_EQ(module.list(L"Weather.Locations", &list), MetricResult::Success);
  ASSERT_EQ(list.size(), 3);
  EXPECT_STREQ(list.get(0), L"Home");
  EXPECT_STREQ(list.get(1), L"Oslo");
  EXPECT_STREQ(list.get(2), L"Berlin");

  Table forecast;
  ASSERT_EQ(module.table(L"Weather.Forecast(Home)", &forecast), MetricResult::Success);
  ASSERT_EQ(forecast.getNumRows(), 24);
  EXPECT_STREQ(forecast.getAsString(0, 0), std::to_wstring(hours.point(-3)).c_str());
  EXPECT_STREQ(forecast.getAsString(0, 1), L"20.000000");
  EXPECT_STREQ(forecast.getAsString(3, 7), L"");  // a null precipitation in the document
  Table oslo;
  ASSERT_EQ(module.table(L"Weather.Forecast(Oslo)", &oslo), MetricResult::Success);
  EXPECT_EQ(oslo.getNumRows(), 27);  // ForecastDays = 1 cuts the 30-hour series after now + 24 h
  Table ensemble;
  ASSERT_EQ(module.table(L"Weather.ForecastEnsemble(Home)", &ensemble), MetricResult::Success);
  ASSERT_EQ(ensemble.getNumRows(), 24);
  EXPECT_EQ(ensemble.getNumColumns(), 7);
  Table noEnsemble;
  EXPECT_EQ(module.table(L"Weather.ForecastEnsemble(Berlin)", &noEnsemble), MetricResult::Error);

  // What went over the wire.
  auto forecasts = server.requestsTo("/v1/forecast");
  ASSERT_EQ(forecasts.size(), 1u);
  EXPECT_EQ(forecasts[0].args.at("latitude"), "52.5200");
  EXPECT_EQ(forecasts[0].args.at("forecast_days"), "1");
  EXPECT_EQ(forecasts[0].header("user-agent"), "KavoriTest/1.0 (ops@example.org)");
  EXPECT_EQ(server.requestsTo("/compact").size(), 1u);
  EXPECT_EQ(server.requestsTo("/weather").size(), 1u);
  EXPECT_EQ(server.requestsTo("/v1/ensemble").size(), 1u);
  EXPECT_EQ(server.requestsTo("/v1/ensemble")[0].args.at("models"), "icon_seamless");
  EXPECT_TRUE(
      log.has(L"Weather subagent initialized (3 configured locations, default provider openmeteo, ensemble enabled)",
              KVLOG_INFO, 0));

  auto start = std::chrono::steady_clock::now();
  module.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The poll interval cannot go below 60 seconds, so this test waits for one real second cycle.
TEST_F(WeatherModuleE2ETest, SecondCycleHonoursExpiresAndAsksConditionally) {
  LogCapture log;
  ASSERT_TRUE(module.startWithText(config()));
  ASSERT_TRUE(waitForFirstCycle());
  std::wstring text;
  EXPECT_EQ(module.metric(L"Weather.Temperature(48.14, 11.58)", &text), MetricResult::Error);

  // Bright Sky sends no validators, so every cycle asks it: its second request marks cycle 2.
  kvtest::WaitUntil([this] { return server.requestsTo("/weather").size() >= 2; }, 90000, 200);
  ASSERT_EQ(server.requestsTo("/weather").size(), 2u);
  // The ad-hoc location is visited in this cycle, after the configured ones.
  kvtest::WaitUntil(
      [this] { return module.metric(L"Weather.Temperature(48.14,11.58)", nullptr) == MetricResult::Success; }, 20000,
      50);
  EXPECT_EQ(module.metric(L"Weather.Temperature(48.14,11.58)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"19.0");

  // Open-Meteo (no Expires): asked again with If-Modified-Since, answered 304.
  auto forecasts = server.requestsTo("/v1/forecast");
  ASSERT_GE(forecasts.size(), 2u);
  EXPECT_FALSE(forecasts[0].hasHeader("if-modified-since"));
  EXPECT_EQ(forecasts[1].header("if-modified-since"), LAST_MODIFIED);
  EXPECT_EQ(forecasts[1].args.at("latitude"), "52.5200");
  EXPECT_TRUE(log.has(L"Location Home (openmeteo:52.5200,13.4100): forecast not modified", KVLOG_DEBUG, 6));
  // MET Norway and the ensemble: still fresh by Expires, no request at all.
  EXPECT_EQ(server.requestsTo("/compact").size(), 1u);
  EXPECT_TRUE(log.has(L"Location Oslo (metno:59.9139,10.7522): forecast still fresh, request skipped", KVLOG_DEBUG, 7));
  EXPECT_TRUE(
      log.has(L"Location Home (openmeteo:52.5200,13.4100): ensemble still fresh, request skipped", KVLOG_DEBUG, 7));
  // The 304 kept the data.
  ASSERT_EQ(module.metric(L"Weather.Temperature(Home)", &text), MetricResult::Success);
  EXPECT_EQ(text, L"19.0");
}
