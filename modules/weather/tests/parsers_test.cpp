// Provider URLs and parsers, ParseIsoTimestamp and ParseCoordinates.
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

#include "providers.h"
#include "test_support.h"
#include "weather_clock.h"
#include "weather_module.h"

namespace {

// Owns both outputs of one parseForecast call, so every case releases them; the current point is
// released with free.
struct Parsed {
  bool ok = false;
  std::unique_ptr<ForecastPoint, void (*)(void*)> current{nullptr, free};
  std::unique_ptr<StructArray<ForecastPoint>> hourly;
};

Parsed ParseWith(const WeatherProvider& provider, const std::string& body, int days = 2) {
  Parsed result;
  // Both outputs start as non-null sentinels. A parser that left one unwritten would then fail the
  // checks that expect null after a failed or partial parse.
  ForecastPoint* current = reinterpret_cast<ForecastPoint*>(1);
  StructArray<ForecastPoint>* hourly = reinterpret_cast<StructArray<ForecastPoint>*>(1);
  // The byte after the document must be readable: pass the std::string's terminator along.
  result.ok = provider.parseForecast(body.c_str(), body.size(), days, &current, &hourly);
  result.current.reset(current);
  result.hourly.reset(hourly);
  return result;
}

std::unique_ptr<StructArray<EnsemblePoint>> ParseEnsembleText(const std::string& body) {
  OpenMeteoProvider provider("", "icon_seamless");
  return std::unique_ptr<StructArray<EnsemblePoint>>(provider.parseEnsemble(body.c_str(), body.size()));
}

std::string Url(const WeatherProvider& p, double lat, double lon, int days, bool ensemble = false) {
  // The buffer is not cleared first, so each provider must terminate it itself. That includes the
  // empty string expected where a provider has no ensemble URL.
  char buffer[1024];
  if (ensemble)
    p.buildEnsembleUrl(lat, lon, days, buffer, sizeof(buffer));
  else
    p.buildForecastUrl(lat, lon, days, buffer, sizeof(buffer));
  return buffer;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Searches linearly by timestamp, because some series keep response order rather than time order.
const ForecastPoint* At(const StructArray<ForecastPoint>& points, int64_t timestamp) {
  for (const ForecastPoint& p : points)
    if (p.timestamp == timestamp) return &p;
  return nullptr;
}

}  // namespace

// Only YYYY-MM-DDTHH:MM:SS followed by Z or a ±HH:MM offset is accepted, and 0 means rejected. The
// offset is subtracted to get UTC: 12:00+02:00 gives 1717243200 - 7200 = 1717236000, and -05:30
// adds 5 * 3600 + 1800 = 19800 seconds. Fractional seconds, a missing seconds field or zone,
// trailing text, an offset without a colon and a space instead of T are all rejected.
TEST(WeatherParseIsoTimestamp, AcceptsUtcAndOffsetsAndRejectsEverythingElse) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"2024-06-01T12:00:00Z", 1717243200},
      {"2024-06-01T12:00:00+02:00", 1717236000},
      {"2024-06-01T12:00:00-05:30", 1717243200 + 5 * 3600 + 1800},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2024-06-01T12:00:00.000Z", 0},
      {"2024-06-01T12:00Z", 0},
      {"2024-06-01T12:00:00", 0},
      {"2024-06-01T12:00:00Zx", 0},
      {"2024-06-01T12:00:00+02:00x", 0},
      {"2024-06-01T12:00:00+0200", 0},
      {"2024-06-01 12:00:00Z", 0},
      {"", 0},
      {"garbage", 0},
      // Out-of-range fields are rejected rather than rolled over into another date.
      {"2023-02-29T00:00:00Z", 0},
      {"2024-13-01T00:00:00Z", 0},
      {"2024-06-01T24:00:00Z", 0},
      {"2024-06-01T12:60:00Z", 0},
      {"2024-06-01T12:00:00+24:00", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIsoTimestamp(c.text), c.expected) << c.text;
  // A null pointer is rejected like an empty string.
  EXPECT_EQ(ParseIsoTimestamp(nullptr), 0);
}

// Coordinates are two decimal numbers separated by exactly one comma, with spaces or tabs allowed
// around either. Latitude must lie in [-90, 90] and longitude in [-180, 180], endpoints included,
// and NaN or infinity fails. lat and lon start at -1 and are only compared on success.
TEST(WeatherParseCoordinates, Table) {
  struct Case {
    const wchar_t* text;
    bool ok;
    double lat, lon;
  } cases[] = {
      {L"56.95, 24.11", true, 56.95, 24.11},
      {L"56.95,24.11", true, 56.95, 24.11},
      {L"  56.95 \t,  24.11 \t", true, 56.95, 24.11},
      {L"-90, 180", true, -90, 180},
      {L"+90,-180", true, 90, -180},
      {L"90.0001, 0", false, 0, 0},
      {L"0, 180.5", false, 0, 0},
      {L"91, 0", false, 0, 0},
      {L"56.95 24.11", false, 0, 0},
      {L"56.95,", false, 0, 0},
      {L",24.11", false, 0, 0},
      {L"56.95, 24.11 x", false, 0, 0},
      {L"56.95, 24.11, 3", false, 0, 0},
      {L"Home", false, 0, 0},
      {L"", false, 0, 0},
      {L"nan, 10", false, 0, 0},
      {L"10, inf", false, 0, 0},
  };
  for (const Case& c : cases) {
    double lat = -1, lon = -1;
    EXPECT_EQ(ParseCoordinates(c.text, &lat, &lon), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(lat, c.lat);
      EXPECT_DOUBLE_EQ(lon, c.lon);
    }
  }
  double lat, lon;
  EXPECT_FALSE(ParseCoordinates(nullptr, &lat, &lon));
}

// Coordinates are written with four decimals, so -33.86786 becomes -33.8679 and 151.20732 becomes
// 151.2073. An empty key selects the public hosts. A non-empty key switches to the customer- hosts
// and is appended as the final apikey parameter.
TEST(WeatherOpenMeteoProvider, UrlsUsePublicOrCustomerHostsAndKeepTheKeyLast) {
  OpenMeteoProvider open("", "icon_seamless");
  EXPECT_EQ(Url(open, 52.52, 13.41, 2),
            "https://api.open-meteo.com/v1/forecast?latitude=52.5200&longitude=13.4100"
            "&current=temperature_2m,relative_humidity_2m,cloud_cover,wind_speed_10m,precipitation,shortwave_radiation,"
            "direct_radiation&hourly=temperature_2m,relative_humidity_2m,cloud_cover,wind_speed_10m,precipitation,"
            "shortwave_radiation,direct_radiation&forecast_days=2&timeformat=unixtime&timezone=GMT");
  EXPECT_EQ(Url(open, -33.86786, 151.20732, 16, true),
            "https://ensemble-api.open-meteo.com/v1/ensemble?latitude=-33.8679&longitude=151.2073"
            "&hourly=shortwave_radiation,temperature_2m&models=icon_seamless&forecast_days=16&timeformat=unixtime"
            "&timezone=GMT");

  OpenMeteoProvider customer("K", "gfs025");
  std::string forecast = Url(customer, 1, 2, 3);
  // rfind with position 0 returning 0 is a starts-with check.
  EXPECT_EQ(forecast.rfind("https://customer-api.open-meteo.com/v1/forecast?latitude=1.0000&longitude=2.0000", 0), 0u);
  EXPECT_TRUE(EndsWith(forecast, "&timezone=GMT&apikey=K")) << forecast;
  std::string ensemble = Url(customer, 1, 2, 3, true);
  EXPECT_EQ(ensemble.rfind("https://customer-ensemble-api.open-meteo.com/v1/ensemble?", 0), 0u);
  EXPECT_NE(ensemble.find("&models=gfs025&"), std::string::npos);
  EXPECT_TRUE(EndsWith(ensemble, "&timezone=GMT&apikey=K")) << ensemble;

  // A configured base URL replaces the host and path, with or without a key.
  OpenMeteoProvider local("K", "m", "https://127.0.0.1:8443/v1/forecast", "https://127.0.0.1:8443/ens");
  EXPECT_EQ(Url(local, 1, 2, 3).rfind("https://127.0.0.1:8443/v1/forecast?latitude=", 0), 0u);
  EXPECT_EQ(Url(local, 1, 2, 3, true).rfind("https://127.0.0.1:8443/ens?latitude=", 0), 0u);

  // A buffer too small for the key gets no key at all appended past its end.
  char small[40];
  customer.buildForecastUrl(1, 2, 3, small, sizeof(small));
  // A length of exactly 39 shows the output filled the 40-byte buffer and was still terminated.
  EXPECT_EQ(strlen(small), sizeof(small) - 1);
}

// The fixture's current block is at 12:15 (FIXTURE_DAY + 12 * 3600 + 900). A JSON null becomes NaN
// for that field rather than dropping the point, both in current and in the 24 hourly entries.
TEST(WeatherOpenMeteoProvider, ParsesCurrentAndHourlyFixture) {
  OpenMeteoProvider provider("", "icon_seamless");
  Parsed r = ParseWith(provider, ReadFixture("openmeteo_forecast.json"));
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.current, nullptr);
  EXPECT_EQ(r.current->timestamp, FIXTURE_DAY + 12 * 3600 + 900);
  EXPECT_DOUBLE_EQ(r.current->temperature, 19.4);
  EXPECT_DOUBLE_EQ(r.current->relativeHumidity, 54);
  EXPECT_DOUBLE_EQ(r.current->cloudCover, 20);
  EXPECT_DOUBLE_EQ(r.current->windSpeed, 11.9);
  EXPECT_DOUBLE_EQ(r.current->precipitation, 0);
  EXPECT_DOUBLE_EQ(r.current->shortwaveRadiation, 741);
  EXPECT_TRUE(std::isnan(r.current->directRadiation));  // null in the document

  ASSERT_NE(r.hourly, nullptr);
  ASSERT_EQ(r.hourly->size(), 24);
  const ForecastPoint& noon = *r.hourly->get(12);
  EXPECT_EQ(noon.timestamp, FIXTURE_DAY + 12 * 3600);
  EXPECT_DOUBLE_EQ(noon.cloudCover, 20);
  EXPECT_DOUBLE_EQ(noon.windSpeed, 12.0);
  EXPECT_TRUE(std::isnan(r.hourly->get(5)->temperature));     // null hole
  EXPECT_TRUE(std::isnan(r.hourly->get(17)->precipitation));  // null hole
  EXPECT_DOUBLE_EQ(r.hourly->get(16)->precipitation, 1.2);
}

TEST(WeatherOpenMeteoProvider, HourlyTimesAndShortArrays) {
  OpenMeteoProvider provider("", "x");
  // Only integer times make points; values missing at an index are NaN.
  Parsed r = ParseWith(provider, R"({"hourly": {"time": [1700000000, 1700003600.0, "x", 1700007200],
      "temperature_2m": [1.5, 2, 3], "cloud_cover": [10], "precipitation": "none"}})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.current, nullptr);
  ASSERT_EQ(r.hourly->size(), 2);
  EXPECT_EQ(r.hourly->get(0)->timestamp, 1700000000);
  EXPECT_DOUBLE_EQ(r.hourly->get(0)->temperature, 1.5);
  EXPECT_DOUBLE_EQ(r.hourly->get(0)->cloudCover, 10);
  EXPECT_TRUE(std::isnan(r.hourly->get(0)->precipitation));
  EXPECT_EQ(r.hourly->get(1)->timestamp, 1700007200);
  EXPECT_TRUE(std::isnan(r.hourly->get(1)->temperature));  // index 3 is past the array
  EXPECT_TRUE(std::isnan(r.hourly->get(1)->cloudCover));

  // Current alone is enough; its time may come in several forms.
  struct Case {
    const char* time;
    int64_t expected;
  } times[] = {{"1717243200", 1717243200},
               {"\"1717243200\"", 1717243200},
               {"\"0x10\"", 16},
               {"\"010\"", 8},
               {"true", 1},
               {"false", 0},
               {"null", 0},
               {"12.5", 0}};
  for (const Case& c : times) {
    Parsed only = ParseWith(provider, std::string(R"({"current": {"temperature_2m": 7, "time": )") + c.time + "}}");
    ASSERT_TRUE(only.ok) << c.time;
    EXPECT_EQ(only.hourly, nullptr);
    EXPECT_EQ(only.current->timestamp, c.expected) << c.time;
    EXPECT_DOUBLE_EQ(only.current->temperature, 7);
  }

  // Nothing usable: false and no outputs.
  for (const char* body : {"{}", R"({"hourly": {"time": ["a"]}})", R"({"hourly": {"time": 5}, "current": 3})", "[]"}) {
    Parsed none = ParseWith(provider, body);
    EXPECT_FALSE(none.ok) << body;
    EXPECT_EQ(none.current, nullptr);
    EXPECT_EQ(none.hourly, nullptr);
  }
}

TEST(WeatherOpenMeteoProvider, ErrorDocumentRule) {
  OpenMeteoProvider provider("", "x");
  // Each body is {"error": <value> followed by a valid current block, so ok can only turn false
  // through the error rule.
  const std::string data = R"(, "current": {"time": 1, "temperature_2m": 3}})";
  struct Case {
    const char* error;
    bool isError;
  } cases[] = {{"true", true},     {"1", true},        {"-3", true},         {"\"TRUE\"", true},
               {"\"true\"", true}, {"false", false},   {"0", false},         {"1.0", false},
               {"null", false},    {"\"yes\"", false}, {"\"false\"", false}, {"[true]", false}};
  for (const Case& c : cases) {
    LogCapture log;
    Parsed r = ParseWith(provider, std::string(R"({"error": )") + c.error + data);
    EXPECT_EQ(r.ok, !c.isError) << c.error;
    EXPECT_EQ(log.countContaining(L"Open-Meteo error document: "), c.isError ? 1 : 0) << c.error;
  }

  LogCapture log;
  // The fixture's reason string follows the fixed prefix in a debug level 5 message.
  EXPECT_FALSE(ParseWith(provider, ReadFixture("openmeteo_error.json")).ok);
  EXPECT_TRUE(
      log.has(L"Open-Meteo error document: Cannot initialize WeatherVariable from invalid String value "
              L"tempeture_2m for key hourly",
              KVLOG_DEBUG, 5));
  // Without a reason field the message ends in "(no reason)". The ensemble parser applies the same
  // error rule and returns null.
  EXPECT_FALSE(ParseWith(provider, R"({"error": 1})").ok);
  EXPECT_TRUE(log.has(L"Open-Meteo error document: (no reason)", KVLOG_DEBUG, 5));
  EXPECT_EQ(ParseEnsembleText(R"({"error": true, "reason": "invalid model"})"), nullptr);
  EXPECT_TRUE(log.has(L"Open-Meteo error document: invalid model", KVLOG_DEBUG, 5));
}

// A body that is not JSON fails with the JSON parser's own message and line in the log. The prefix
// depends on the parser: "forecast" for Open-Meteo, "Locationforecast" for MET Norway.
TEST(WeatherProviders, BodiesThatAreNotJsonAreReportedWithTheParserError) {
  OpenMeteoProvider openMeteo("", "x");
  MetNoProvider metNo;
  BrightSkyProvider brightSky;
  const std::string html = ReadFixture("metno_error.html");
  LogCapture log;
  EXPECT_FALSE(ParseWith(openMeteo, html).ok);
  EXPECT_FALSE(ParseWith(metNo, html).ok);
  EXPECT_FALSE(ParseWith(brightSky, "{\"weather\": [\n1,\n").ok);
  EXPECT_EQ(ParseEnsembleText("\n\n{oops"), nullptr);
  EXPECT_TRUE(log.has(L"Cannot parse forecast response ('[' or '{' expected near '<' at line 1)", KVLOG_DEBUG, 5));
  EXPECT_TRUE(
      log.has(L"Cannot parse Locationforecast response ('[' or '{' expected near '<' at line 1)", KVLOG_DEBUG, 5));
  EXPECT_EQ(log.countContaining(L"Cannot parse Bright Sky response ("), 1);
  EXPECT_EQ(log.countContaining(L" at line 3)"), 2);  // Bright Sky and ensemble errors are on line 3
  EXPECT_EQ(log.countContaining(L"Cannot parse ensemble response ("), 1);
}

// Each point holds min, mean and max over the members for that hour. The first hour's solar values
// are 600, 640, 580 and 610, so the mean is 2430 / 4 = 607.5. Solar and temperature statistics are
// computed independently, and every integer time makes a point even when all its members are null.
TEST(WeatherOpenMeteoProvider, EnsembleFixtureStatistics) {
  auto points = ParseEnsembleText(ReadFixture("openmeteo_ensemble.json"));
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->size(), 6);
  const EnsemblePoint& first = *points->get(0);
  EXPECT_EQ(first.timestamp, FIXTURE_DAY + 10 * 3600);
  EXPECT_DOUBLE_EQ(first.solarMin, 580);
  EXPECT_DOUBLE_EQ(first.solarMean, (600 + 640 + 580 + 610) / 4.0);
  EXPECT_DOUBLE_EQ(first.solarMax, 640);
  EXPECT_DOUBLE_EQ(first.tempMin, 17.6);
  EXPECT_DOUBLE_EQ(first.tempMax, 18.4);
  // Null members are left out of the statistics.
  EXPECT_DOUBLE_EQ(points->get(1)->solarMean, (700 + 720 + 690) / 3.0);
  EXPECT_DOUBLE_EQ(points->get(1)->tempMax, 19.5);
  // An hour where every member is null still gets a point, with NaN statistics.
  const EnsemblePoint& empty = *points->get(2);
  EXPECT_TRUE(std::isnan(empty.solarMin) && std::isnan(empty.solarMean) && std::isnan(empty.solarMax));
  EXPECT_DOUBLE_EQ(empty.tempMin, 19.4);
  EXPECT_TRUE(std::isnan(points->get(4)->tempMean));
  EXPECT_DOUBLE_EQ(points->get(4)->solarMax, 310);
}

TEST(WeatherOpenMeteoProvider, EnsembleMemberKeyRule) {
  // 40 temperature series (control plus _member01.._member39), plus keys that are not members.
  std::string body = R"({"hourly": {"time": [100, 200.5, 300], "temperature_2m": [0, 0, 0])";
  for (int m = 1; m <= 39; m++) {
    char key[64];
    snprintf(key, sizeof(key), R"(, "temperature_2m_member%02d": [%d, null, %d])", m, m, -m);
    body += key;
  }
  // The _spread and _max series must be excluded; if they counted, max would be 1000 at every time
  // and min -1000.
  body += R"(, "temperature_2m_spread": [1000, 1000, 1000], "temperature_2m_max": [-1000, -1000, -1000])";
  // Both keys count as members: the model-suffixed one and the bare _member suffix, which supplies
  // -500 at the third time.
  body += R"(, "temperature_2m_member05_gfs025": [500, 0, 0], "temperature_2m_member": [0, 0, -500])";
  // A member key whose value is not an array is skipped.
  body += R"(, "shortwave_radiation_member01": "not an array", "temperature_2m_member40": 7}})";
  auto points = ParseEnsembleText(body);
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->size(), 2);  // the real time is skipped
  EXPECT_EQ(points->get(0)->timestamp, 100);
  EXPECT_DOUBLE_EQ(points->get(0)->tempMax, 500);  // model-suffixed member counts
  EXPECT_DOUBLE_EQ(points->get(0)->tempMin, 0);
  // 42 series count: the control, 39 numbered members, the _gfs025 one and the bare one. At time
  // 100 they sum to 0 + (1 + ... + 39 = 780) + 500 + 0 = 1280.
  EXPECT_DOUBLE_EQ(points->get(0)->tempMean, (39 * 40 / 2 + 500) / 42.0);
  // Point 1 is time 300, array index 2. There the numbered members give -1 to -39, the bare member
  // -500, and the control and the suffixed member 0.
  EXPECT_DOUBLE_EQ(points->get(1)->tempMin, -500);
  EXPECT_DOUBLE_EQ(points->get(1)->tempMax, 0);
  // The only shortwave member was not an array, so the solar statistics are NaN.
  EXPECT_TRUE(std::isnan(points->get(0)->solarMean));

  // More than 128 member series: the rest are ignored.
  std::string many = R"({"hourly": {"time": [1])";
  // Series 0 to 129 each hold their own number. Only the first 128 read, 0 to 127, count, so the
  // max is 127.
  for (int m = 0; m < 130; m++)
    many += ", \"shortwave_radiation_member" + std::to_string(m) + "\": [" + std::to_string(m) + "]";
  many += "}}";
  auto capped = ParseEnsembleText(many);
  ASSERT_NE(capped, nullptr);
  EXPECT_DOUBLE_EQ(capped->get(0)->solarMax, 127);

  // A missing hourly object, hourly of the wrong type, time that is not an array or time holding
  // only strings all give null.
  for (const char* bad : {"{}", R"({"hourly": []})", R"({"hourly": {"time": {}}})", R"({"hourly": {"time": ["1"]}})"})
    EXPECT_EQ(ParseEnsembleText(bad), nullptr) << bad;
}

TEST(WeatherMetNoProvider, UrlAndFixture) {
  MetNoProvider provider;
  // MET Norway URLs carry lat and lon to four decimals and no day count. A configured base URL
  // replaces the default host and path.
  EXPECT_EQ(Url(provider, 59.91386, 10.75225, 5),
            "https://api.met.no/weatherapi/locationforecast/2.0/compact?lat=59.9139&lon=10.7523");
  EXPECT_EQ(Url(MetNoProvider("https://127.0.0.1:9/compact"), 1, 2, 5),
            "https://127.0.0.1:9/compact?lat=1.0000&lon=2.0000");

  // The parser reads the clock, so ManualClock fixes which points fall inside the horizon set by
  // the days argument.
  ManualClock clock(FIXTURE_DAY + 11 * 3600);
  Parsed r = ParseWith(provider, ReadFixture("metno_compact.json"), 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.current, nullptr);
  ASSERT_NE(r.hourly, nullptr);
  // 13:00, 12:00 and 14:00 (response order), 15:00 without instant, 2024-06-02T18:00; the element
  // without seconds, the string and the one past the two-day horizon are dropped.
  ASSERT_EQ(r.hourly->size(), 5);
  // The series keeps response order, so index 0 is the 13:00 point (1717243200 + 3600), not the
  // earliest one.
  EXPECT_EQ(r.hourly->get(0)->timestamp, 1717246800);
  const ForecastPoint* noon = At(*r.hourly, 1717243200);
  ASSERT_NE(noon, nullptr);
  EXPECT_DOUBLE_EQ(noon->temperature, 15.2);
  // Wind in m/s is multiplied by 3.6, so 5 becomes 18.
  EXPECT_DOUBLE_EQ(noon->windSpeed, 18.0);  // 5 m/s
  EXPECT_DOUBLE_EQ(noon->cloudCover, 28.1);
  EXPECT_DOUBLE_EQ(noon->relativeHumidity, 64.0);
  EXPECT_DOUBLE_EQ(noon->precipitation, 0.2);
  EXPECT_TRUE(std::isnan(noon->shortwaveRadiation) && std::isnan(noon->directRadiation));
  EXPECT_TRUE(std::isnan(At(*r.hourly, 1717250400)->windSpeed));  // wind speed as a string
  const ForecastPoint* rainOnly = At(*r.hourly, 1717254000);
  EXPECT_DOUBLE_EQ(rainOnly->precipitation, 1.1);
  EXPECT_TRUE(std::isnan(rainOnly->temperature));
  const ForecastPoint* sixHourly = At(*r.hourly, 1717351200);
  ASSERT_NE(sixHourly, nullptr);
  EXPECT_TRUE(std::isnan(sixHourly->precipitation));  // no next_1_hours
  EXPECT_DOUBLE_EQ(sixHourly->windSpeed, 27.0);

  // One day: the point of the next evening is beyond the horizon; past points stay.
  ManualClock later(FIXTURE_DAY + 14 * 3600);
  Parsed oneDay = ParseWith(provider, ReadFixture("metno_compact.json"), 1);
  ASSERT_TRUE(oneDay.ok);
  // Five points minus the next-evening one leave 4; the 12:00 point, already in the past at 14:00,
  // is still kept.
  EXPECT_EQ(oneDay.hourly->size(), 4);
  EXPECT_EQ(At(*oneDay.hourly, 1717351200), nullptr);
  EXPECT_NE(At(*oneDay.hourly, 1717243200), nullptr);
}

TEST(WeatherMetNoProvider, DocumentsWithoutTimeseries) {
  MetNoProvider provider;
  // Missing properties, properties of the wrong type and a timeseries that is not an array all
  // fail with the same debug message.
  for (const char* body :
       {R"({"type": "Feature"})", R"({"properties": []})", R"({"properties": {"timeseries": {}}})"}) {
    LogCapture log;
    EXPECT_FALSE(ParseWith(provider, body).ok) << body;
    EXPECT_TRUE(log.has(L"Locationforecast response has no timeseries", KVLOG_DEBUG, 5)) << body;
  }
  LogCapture log;
  // A timeseries whose only entry has a time without seconds is dropped silently: the call fails
  // and nothing is logged.
  EXPECT_FALSE(
      ParseWith(provider, R"({"properties": {"timeseries": [{"time": "2024-06-01T12:00Z", "data": {}}]}})").ok);
  EXPECT_TRUE(log.entries().empty());
}

TEST(WeatherBrightSkyProvider, UrlCoversForecastDaysFromMidnight) {
  BrightSkyProvider provider;
  ManualClock clock(FIXTURE_DAY + 15 * 3600);
  // The request window starts at UTC midnight of the clock's day and ends `days` days later. At
  // 15:00 on 2024-06-01 with 2 days it runs from 06-01T00:00 to 06-03T00:00.
  EXPECT_EQ(Url(provider, 52.52, 13.405, 2),
            "https://api.brightsky.dev/weather?lat=52.5200&lon=13.4050&date=2024-06-01T00:00:00Z"
            "&last_date=2024-06-03T00:00:00Z&tz=Etc/UTC&units=dwd");
  ManualClock yearEnd(1735689599);  // 2024-12-31T23:59:59Z
  // One second before the year ends, a single day reaches into 2025-01-01.
  EXPECT_NE(Url(provider, 0, 0, 1).find("&date=2024-12-31T00:00:00Z&last_date=2025-01-01T00:00:00Z&"),
            std::string::npos);
}

TEST(WeatherBrightSkyProvider, ParsesRecordsWithDwdUnits) {
  BrightSkyProvider provider;
  Parsed r = ParseWith(provider, ReadFixture("brightsky_weather.json"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.current, nullptr);
  // Times with offsets are converted to UTC. A missing field or a string in place of a number
  // leaves NaN.
  ASSERT_EQ(r.hourly->size(), 3);  // the fractional-second timestamp and the number are skipped
  const ForecastPoint& first = *r.hourly->get(0);
  EXPECT_EQ(first.timestamp, 1717250400);
  EXPECT_DOUBLE_EQ(first.shortwaveRadiation, 350);
  EXPECT_DOUBLE_EQ(first.cloudCover, 100);
  EXPECT_DOUBLE_EQ(first.temperature, 21.4);
  EXPECT_DOUBLE_EQ(first.windSpeed, 14.8);
  EXPECT_DOUBLE_EQ(first.relativeHumidity, 58);
  EXPECT_DOUBLE_EQ(first.precipitation, 0.3);
  EXPECT_TRUE(std::isnan(first.directRadiation));
  EXPECT_EQ(r.hourly->get(1)->timestamp, 1717254000);  // 17:00+02:00
  EXPECT_TRUE(std::isnan(r.hourly->get(1)->shortwaveRadiation));
  const ForecastPoint& third = *r.hourly->get(2);
  EXPECT_DOUBLE_EQ(third.shortwaveRadiation, 212);
  EXPECT_TRUE(std::isnan(third.precipitation));
  EXPECT_TRUE(std::isnan(third.relativeHumidity));  // a string is not a number
}

// Every case fails without hourly output. A string description is logged as an error document. A
// missing or non-array weather field gives the no-records message, and a numeric description is
// not used. An empty weather array, or records holding only a timestamp, fail without any log
// entry.
TEST(WeatherBrightSkyProvider, ErrorDocumentsAndEmptyResults) {
  BrightSkyProvider provider;
  struct Case {
    std::string body;
    const wchar_t* message;  // null: no message
  } cases[] = {
      {ReadFixture("brightsky_error.json"),
       L"Bright Sky error document: Please supply lat/lon or dwd_station_id or wmo_station_id or source_id"},
      {R"({"description": "bad request"})", L"Bright Sky error document: bad request"},
      {"{}", L"Bright Sky response has no weather records"},
      {R"({"detail": "Not Found"})", L"Bright Sky response has no weather records"},
      {R"({"weather": {}, "description": 5})", L"Bright Sky response has no weather records"},
      {R"({"weather": []})", nullptr},
      {R"({"weather": [{"timestamp": 1717250400}]})", nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Parsed r = ParseWith(provider, c.body);
    EXPECT_FALSE(r.ok) << c.body;
    EXPECT_EQ(r.hourly, nullptr);
    if (c.message != nullptr)
      EXPECT_TRUE(log.has(c.message, KVLOG_DEBUG, 5)) << c.body;
    else
      EXPECT_TRUE(log.entries().empty()) << c.body;
  }
}

TEST(WeatherProviders, NamesAndEnsembleSupport) {
  OpenMeteoProvider openMeteo("", "x");
  MetNoProvider metNo;
  BrightSkyProvider brightSky;
  EXPECT_STREQ(openMeteo.getName(), "openmeteo");
  EXPECT_STREQ(metNo.getName(), "metno");
  EXPECT_STREQ(brightSky.getName(), "brightsky");
  // Only Open-Meteo supports ensembles. The others build an empty ensemble URL and return null
  // from parseEnsemble whatever the body.
  EXPECT_TRUE(openMeteo.supportsEnsemble());
  for (const WeatherProvider* p :
       {static_cast<const WeatherProvider*>(&metNo), static_cast<const WeatherProvider*>(&brightSky)}) {
    EXPECT_FALSE(p->supportsEnsemble());
    EXPECT_EQ(Url(*p, 1, 2, 3, true), "");
    EXPECT_EQ(p->parseEnsemble(R"({"hourly": {"time": [1]}})", 24), nullptr);
  }
}
