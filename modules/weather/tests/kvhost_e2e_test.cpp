// weather.kvx inside a real kvhost process: locations inline, as a block and by coordinates,
// every provider pointed at the local HTTPS server, values read over kvhost's HTTP API.
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <jansson.h>

#include "documents.h"
#include "test_support.h"
#include "kvhost_json.h"
#include "kvhost_process.h"
#include "wait_until.h"

using kvtest::KvhostProcess;
using kvtest::WaitUntil;

namespace {

// Wall-clock seconds; the route handlers build their documents and Expires headers from it when
// each request arrives.
int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// One kvhost API reply: HTTP status, the "result" and "value" strings of its JSON body, and the
// parsed root for lists and tables.
struct Answer {
  long status = 0;
  std::string result;
  std::string value;
  kvtest::Json root;
};

// One call with a 5000 ms limit fills every field; callers check status and result separately.
void Query(const KvhostProcess& host, const std::string& kind, const std::string& name, Answer* a) {
  std::string body;
  a->status = host.query(kind, name, &body, 5000);
  a->root = kvtest::ParseJson(body);
  a->result = kvtest::JsonString(a->root.get(), "result");
  a->value = kvtest::JsonString(a->root.get(), "value");
}

// Gives each test the local HTTPS server, its pki() and baseUrl().
class WeatherKvhost : public HttpsServiceTest {};

}  // namespace

// Home is an inline Location using the default provider; Oslo and Berlin are blocks choosing metno
// and brightsky, so all four routes are exercised.
TEST_F(WeatherKvhost, LocationsServedThroughKvhost) {
  const HourlySeries hours(Now());
  // Each handler builds its document at request time; the Open-Meteo one reports current
  // conditions 120 seconds old, which DataAge checks below.
  server.route("/v1/forecast", [hours](const RecordedRequest&) {
    TestResponse a;
    a.body = OpenMeteoForecastDocument(Now() - 120, hours.point(-1), 24, 20);
    return a;
  });
  server.route("/v1/ensemble", [hours](const RecordedRequest&) {
    TestResponse a;
    a.body = OpenMeteoEnsembleDocument(hours.point(0), 24, 40);
    return a;
  });
  server.route("/compact", [hours](const RecordedRequest&) {
    TestResponse a;
    a.headers = {{"Expires", HttpDate(Now() + 1800)}};
    a.body = MetNoDocument(hours.point(-1), 12, 5);
    return a;
  });
  server.route("/weather", [hours](const RecordedRequest&) {
    TestResponse a;
    a.body = BrightSkyDocument(hours.point(0), 24, 15);
    return a;
  });

  KvhostProcess host;
  // ServiceUrlsConfig points the provider URLs at the local server and names the test CA to trust.
  ASSERT_TRUE(
      host.start("[Agent]\nModule = weather.kvx\nListenPort = 0\n"
                 "[Weather]\n" +
                     ServiceUrlsConfig(baseUrl(), pki().caFile()) +
                     "UserAgent = KavoriTest/1.0 (ops@example.org)\n"
                     "EnableEnsemble = yes\n"
                     "Location = Home: 52.52, 13.41\n"
                     "[Weather/Location/Oslo]\nLatitude = 59.9139\nLongitude = 10.7522\nProvider = metno\n"
                     "[Weather/Location/Berlin]\nLatitude = 52.52\nLongitude = 13.405\nProvider = brightsky\n",
                 "-D 7"))
      << host.log();

  // The first poll cycle runs right after start.
  bool ready = WaitUntil(
      [&host] {
        // Berlin's metric and Home's ensemble table are both required, so the ready check needs
        // two different routes to have answered.
        Answer berlin, ensemble;
        Query(host, "metric", "Weather.Temperature(Berlin)", &berlin);
        Query(host, "table", "Weather.ForecastEnsemble(Home)", &ensemble);
        return berlin.result == "Success" && ensemble.result == "Success";
      },
      30000, 100);
  ASSERT_TRUE(ready) << host.log();

  // Oslo's MET Norway data has no direct radiation, so Error. A coordinate instance is created by
  // the query, so its Provider answers at once but its Temperature has no data yet. Unknown names
  // give NoSuchInstance; no instance gives Unsupported.
  struct Case {
    const char* metric;
    const char* result;
    const char* value;  // null: not compared
  } cases[] = {
      {"Weather.Temperature(Home)", "Success", "19.0"},
      {"Weather.RelativeHumidity(Home)", "Success", "71.0"},
      {"Weather.Temperature(Oslo)", "Success", "5.5"},
      {"Weather.WindSpeed(Oslo)", "Success", "9.0"},
      {"Weather.DirectRadiation(Oslo)", "Error", nullptr},
      {"Weather.Temperature(Berlin)", "Success", "15.0"},
      {"Weather.ShortwaveRadiation(Berlin)", "Success", "250.0"},
      {"Weather.Provider(Berlin)", "Success", "brightsky"},
      {"Weather.Provider(48.14, 11.58)", "Success", "openmeteo"},
      {"Weather.Temperature(48.14,11.58)", "Error", nullptr},
      {"Weather.Temperature(Atlantis)", "NoSuchInstance", nullptr},
      {"Weather.Temperature", "Unsupported", nullptr},
  };
  for (const Case& c : cases) {
    Answer a;
    Query(host, "metric", c.metric, &a);
    // Failures still arrive as HTTP 200; the outcome is in the JSON result field.
    EXPECT_EQ(a.status, 200) << c.metric;
    EXPECT_EQ(a.result, c.result) << c.metric;
    if (c.value != nullptr) {
      EXPECT_EQ(a.value, c.value) << c.metric;
    }
  }
  Answer age;
  Query(host, "metric", "Weather.DataAge(Home)", &age);
  ASSERT_EQ(age.result, "Success");
  // The observation is 120 seconds old when served; the upper bound of 200 allows for the time
  // between fetch and this query.
  EXPECT_GE(std::stol(age.value), 120);
  EXPECT_LT(std::stol(age.value), 200);

  Answer list;
  Query(host, "list", "Weather.Locations", &list);
  json_t* values = json_object_get(list.root.get(), "values");
  // Only the three configured locations are listed, not the coordinate instance queried above; the
  // expected order is the inline location, then the blocks as written.
  ASSERT_EQ(json_array_size(values), 3u);
  EXPECT_STREQ(json_string_value(json_array_get(values, 0)), "Home");
  EXPECT_STREQ(json_string_value(json_array_get(values, 1)), "Oslo");
  EXPECT_STREQ(json_string_value(json_array_get(values, 2)), "Berlin");

  Answer forecast;
  Query(host, "table", "Weather.Forecast(Oslo)", &forecast);
  ASSERT_EQ(forecast.result, "Success");
  EXPECT_EQ(json_array_size(json_object_get(forecast.root.get(), "columns")), 8u);
  // Twelve rows, matching the twelve hours of the MET Norway document served for Oslo.
  EXPECT_EQ(json_array_size(json_object_get(forecast.root.get(), "rows")), 12u);
  Answer ensemble;
  Query(host, "table", "Weather.ForecastEnsemble(Home)", &ensemble);
  json_t* columns = json_object_get(ensemble.root.get(), "columns");
  ASSERT_EQ(json_array_size(columns), 7u);
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(columns, 0), "name")), "TIME");
  // TIME is the instance column of the ensemble table.
  EXPECT_TRUE(json_is_true(json_object_get(json_array_get(columns, 0), "instance")));
  EXPECT_EQ(json_array_size(json_object_get(ensemble.root.get(), "rows")), 24u);

  EXPECT_EQ(host.stop(), 0);
  // A clean stop exits with 0 and logs the shutdown line.
  EXPECT_NE(host.log().find("Weather subagent shutdown completed"), std::string::npos);
}

// A restart with a cache directory: the second kvhost serves the first one's values before
// any request, sends nothing while the stored Expires lies ahead, and asks conditionally once
// it has passed. Real time is used only as "seconds from now" (Expires), never its position
// in the hour: every hourly point lies hours ahead, so only the service's current values count.
TEST_F(WeatherKvhost, RestartServesTheCachedForecastAndHonoursItsValidators) {
  // Compared verbatim with the conditional header, so a 304 needs this exact string sent back.
  const char* lastModified = "Sat, 01 Jun 2024 09:58:00 GMT";
  constexpr int EXPIRES_IN = 20;
  // Atomic because the handler runs on server threads while the test thread reads it when waiting
  // for expiry.
  std::atomic<int64_t> expires{0};
  const HourlySeries hours(Now());
  server.route("/v1/forecast", [&expires, hours, lastModified](const RecordedRequest& r) {
    TestResponse a;
    // Set only on the first request, so every reply carries the same Expires, EXPIRES_IN seconds
    // after the first fetch.
    if (expires == 0) expires = Now() + EXPIRES_IN;
    a.headers = {{"Last-Modified", lastModified}, {"Expires", HttpDate(expires)}};
    // A matching If-Modified-Since gets 304 with an empty body.
    if (r.header("if-modified-since") == lastModified)
      a.status = 304;
    else
      a.body = OpenMeteoForecastDocument(Now() - 60, hours.point(2), 24, 20);
    return a;
  });
  // The cache folder has to outlive all three kvhost processes.
  kvtest::TempDir tmp("kv-weather-restart");
  ASSERT_TRUE(tmp.ok());
  const std::string& dir = tmp.path();
  std::string config =
      "[Agent]\nModule = weather.kvx\nListenPort = 0\n[Weather]\n"
      "OpenMeteoForecastURL = " +
      baseUrl() + "/v1/forecast\nCACertificate = " + pki().caFile() + "\nCacheDirectory = " + dir +
      "/cache\n"
      "Location = Home: 52.52, 13.41\n";

  std::string temperature;
  long age = 0;
  {
    KvhostProcess host;
    ASSERT_TRUE(host.start(config, "-D 7")) << host.log();
    Answer a;
    // The result is checked by the assertion below, which also prints the log.
    WaitUntil(
        [&host, &a] {
          Query(host, "metric", "Weather.Temperature(Home)", &a);
          return a.result == "Success";
        },
        30000, 100);
    ASSERT_EQ(a.result, "Success") << host.log();
    temperature = a.value;
    Answer dataAge;
    Query(host, "metric", "Weather.DataAge(Home)", &dataAge);
    age = std::stol(dataAge.value);
    EXPECT_EQ(host.stop(), 0);
  }
  EXPECT_EQ(temperature, "19.0");
  // The first process fetched once; clearing lets the next run count from zero.
  ASSERT_EQ(server.requests().size(), 1u);
  server.clearRequests();

  {
    KvhostProcess host;
    ASSERT_TRUE(host.start(config, "-D 7")) << host.log();
    Answer a, dataAge, forecast;
    // Queried right after start, before any fetch, so these values can only come from the cache.
    Query(host, "metric", "Weather.Temperature(Home)", &a);
    Query(host, "metric", "Weather.DataAge(Home)", &dataAge);
    Query(host, "table", "Weather.Forecast(Home)", &forecast);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(a.result, "Success");
    EXPECT_EQ(a.value, temperature);
    ASSERT_EQ(dataAge.result, "Success");
    EXPECT_GE(std::stol(dataAge.value), age);  // the data's true age, not reset by the restart
    EXPECT_EQ(json_array_size(json_object_get(forecast.root.get(), "rows")), 24u);
    // Waits for the poll that read the stored Expires and chose not to ask.
    WaitUntil([&host] { return host.log().find("forecast still fresh, request skipped") != std::string::npos; },
              10000, 50);
    EXPECT_NE(host.log().find("forecast still fresh, request skipped"), std::string::npos) << host.log();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(host.stop(), 0);
  }

  // The stored forecast has to expire by the clock for the next start to ask again.
  ASSERT_TRUE(WaitUntil([&expires] { return Now() > expires; }, (EXPIRES_IN + 5) * 1000, 200));
  {
    KvhostProcess host;
    ASSERT_TRUE(host.start(config, "-D 7")) << host.log();
    // The third process must ask again, this time conditionally; the server answers 304.
    WaitUntil([&host] { return host.log().find("forecast not modified") != std::string::npos; }, 30000, 50);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << host.log();
    EXPECT_EQ(requests[0].header("if-modified-since"), lastModified);
    Answer a;
    Query(host, "metric", "Weather.Temperature(Home)", &a);
    // The 304 keeps the cached data, so the temperature is unchanged.
    EXPECT_EQ(a.value, temperature);
    EXPECT_EQ(host.stop(), 0);
  }
}
