// Bright Sky: hourly DWD records for a date range, in DWD units.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "kv_log.h"
#include "providers.h"
#include "weather_clock.h"
#include "weather_json.h"

namespace {

// Passed to CopyBaseUrl beside the configured base URL, which the constructor stores in m_baseUrl.
const char* const DEFAULT_URL = "https://api.brightsky.dev/weather";

// "solar" is kWh/m2 over the previous hour, which is the hour's mean power in kW/m2.
constexpr double KWH_PER_HOUR_TO_W = 1000.0;

// A record counts only with a string "timestamp" that ParseIsoTimestamp turns into a non-zero
// time. Every other field is read through JsonNumber without checks, and only "solar" is
// converted.
bool ParseRecord(const json_t* record, ForecastPoint* point) {
  if (!json_is_object(record)) return false;
  const json_t* time = json_object_get(record, "timestamp");
  int64_t timestamp = json_is_string(time) ? ParseIsoTimestamp(json_string_value(time)) : 0;
  // Zero stands for both a missing timestamp and an unparseable one, so a record stamped at UNIX
  // time 0 is dropped as well.
  if (timestamp == 0) return false;

  *point = MakeEmptyForecastPoint(timestamp);
  point->temperature = JsonNumber(json_object_get(record, "temperature"));
  point->cloudCover = JsonNumber(json_object_get(record, "cloud_cover"));
  point->windSpeed = JsonNumber(json_object_get(record, "wind_speed"));
  point->relativeHumidity = JsonNumber(json_object_get(record, "relative_humidity"));
  point->precipitation = JsonNumber(json_object_get(record, "precipitation"));
  const json_t* solar = json_object_get(record, "solar");
  // A missing, non-numeric or NaN "solar" leaves shortwaveRadiation at the value
  // MakeEmptyForecastPoint gave it.
  if (JsonIsNumber(solar) && !std::isnan(JsonNumber(solar)))
    point->shortwaveRadiation = JsonNumber(solar) * KWH_PER_HOUR_TO_W;
  return true;
}

void LogMissingRecords(const json_t* root) {
  const json_t* description = json_object_get(root, "description");
  // Logs the document's string "description" when it has one, and a generic line otherwise.
  if (json_is_string(description))
    kvlog_debug_tag(L"weather", 5, L"Bright Sky error document: %hs", json_string_value(description));
  else
    kvlog_debug_tag(L"weather", 5, L"Bright Sky response has no weather records");
}

}  // namespace

BrightSkyProvider::BrightSkyProvider(const char* baseUrl) { CopyBaseUrl(m_baseUrl, baseUrl, DEFAULT_URL); }

int BrightSkyProvider::buildForecastUrl(double latitude, double longitude, int forecastDays, char* buffer,
                                        size_t size) const {
  // Integer division truncates to midnight UTC. Example: WeatherNow() = 90000 gives start 86400,
  // and with forecastDays 2 the end is 86400 + 172800 = 259200.
  time_t start = static_cast<time_t>(WeatherNow() / 86400 * 86400);
  time_t end = start + static_cast<time_t>(forecastDays) * 86400;
  struct tm s, e;
  gmtime_r(&start, &s);
  gmtime_r(&end, &e);
  // Returns snprintf's result, so a caller can compare it with size to detect a cut URL. units=dwd
  // gives "solar" in kWh/m2, which KWH_PER_HOUR_TO_W expects.
  return snprintf(buffer, size,
                  "%s?lat=%.4f&lon=%.4f&date=%04d-%02d-%02dT00:00:00Z&last_date=%04d-%02d-%02dT00:00:00Z"
                  "&tz=Etc/UTC&units=dwd",
                  m_baseUrl, latitude, longitude, s.tm_year + 1900, s.tm_mon + 1, s.tm_mday, e.tm_year + 1900,
                  e.tm_mon + 1, e.tm_mday);
}

// On every false return both outputs stay null, and *current is never filled here. Records that
// fail ParseRecord are skipped; only an array with no usable record fails.
bool BrightSkyProvider::parseForecast(const char* data, size_t size, int, ForecastPoint** current,
                                      StructArray<ForecastPoint>** hourly) const {
  *current = nullptr;
  *hourly = nullptr;
  json_error_t error;
  JsonDocument doc(json_loadb(data, size, 0, &error));
  if (doc.root() == nullptr) {
    kvlog_debug_tag(L"weather", 5, L"Cannot parse Bright Sky response (%hs at line %d)", error.text, error.line);
    return false;
  }
  const json_t* records = json_object_get(doc.root(), "weather");
  if (!json_is_array(records)) {
    LogMissingRecords(doc.root());
    return false;
  }

  // On success the caller takes ownership through *hourly; when no point was added the array is
  // deleted here.
  auto* points = new StructArray<ForecastPoint>(WEATHER_POINTS_INITIAL, WEATHER_POINTS_GROWTH);
  size_t count = json_array_size(records);
  for (size_t i = 0; i < count; i++) {
    ForecastPoint point;
    if (ParseRecord(json_array_get(records, i), &point)) points->add(point);
  }
  if (points->isEmpty()) {
    delete points;
    return false;
  }
  *hourly = points;
  return true;
}
