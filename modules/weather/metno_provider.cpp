// MET Norway Locationforecast 2.0, "compact" product: hourly (later six-hourly) points without
// current conditions, radiation or ensembles.
#include <cmath>
#include <cstdio>

#include "kv_log.h"
#include "providers.h"
#include "weather_clock.h"
#include "weather_json.h"

namespace {

// Used unless a non-empty base URL is passed to the constructor.
const char* const DEFAULT_URL = "https://api.met.no/weatherapi/locationforecast/2.0/compact";

// The service gives wind speed in m/s; the module reports km/h.
constexpr double MPS_TO_KMH = 3.6;

// Wind is written only when present and not NaN, e.g. 5 m/s becomes 18 km/h. Otherwise the field
// keeps the value from MakeEmptyForecastPoint.
void FillInstant(const json_t* details, ForecastPoint* point) {
  point->temperature = JsonNumber(json_object_get(details, "air_temperature"));
  point->cloudCover = JsonNumber(json_object_get(details, "cloud_area_fraction"));
  point->relativeHumidity = JsonNumber(json_object_get(details, "relative_humidity"));
  const json_t* wind = json_object_get(details, "wind_speed");
  if (JsonIsNumber(wind) && !std::isnan(JsonNumber(wind))) point->windSpeed = JsonNumber(wind) * MPS_TO_KMH;
}

// One element of "timeseries"; false when it is not a usable point or lies past the horizon.
bool ParseElement(const json_t* element, int64_t horizon, ForecastPoint* point) {
  if (!json_is_object(element)) return false;
  const json_t* time = json_object_get(element, "time");
  int64_t timestamp = json_is_string(time) ? ParseIsoTimestamp(json_string_value(time)) : 0;
  // A missing time, or one that does not parse (reported as 0), drops the element.
  if (timestamp == 0) return false;
  const json_t* data = JsonChildObject(element, "data");
  // Elements past the horizon are dropped, because the service returns its whole series whatever
  // was asked.
  if (data == nullptr || timestamp > horizon) return false;

  *point = MakeEmptyForecastPoint(timestamp);
  // Later six-hourly points have no next_1_hours block, so their precipitation keeps its empty
  // value.
  const json_t* nextHour = JsonChildObject(JsonChildObject(data, "next_1_hours"), "details");
  if (nextHour != nullptr) point->precipitation = JsonNumber(json_object_get(nextHour, "precipitation_amount"));
  const json_t* instant = JsonChildObject(JsonChildObject(data, "instant"), "details");
  if (instant != nullptr) FillInstant(instant, point);
  return true;
}

}  // namespace

MetNoProvider::MetNoProvider(const char* baseUrl) { CopyBaseUrl(m_baseUrl, baseUrl, DEFAULT_URL); }

// forecastDays is ignored because the URL has no range parameter. The series is cut in
// parseForecast instead.
int MetNoProvider::buildForecastUrl(double latitude, double longitude, int, char* buffer, size_t size) const {
  return snprintf(buffer, size, "%s?lat=%.4f&lon=%.4f", m_baseUrl, latitude, longitude);
}

bool MetNoProvider::parseForecast(const char* data, size_t size, int forecastDays, ForecastPoint** current,
                                  StructArray<ForecastPoint>** hourly) const {
  *current = nullptr;
  *hourly = nullptr;
  json_error_t error;
  JsonDocument doc(json_loadb(data, size, 0, &error));
  // The parse error is only logged; the outputs stay null.
  if (doc.root() == nullptr) {
    kvlog_debug_tag(L"weather", 5, L"Cannot parse Locationforecast response (%hs at line %d)", error.text, error.line);
    return false;
  }
  const json_t* timeseries = json_object_get(JsonChildObject(doc.root(), "properties"), "timeseries");
  if (!json_is_array(timeseries)) {
    kvlog_debug_tag(L"weather", 5, L"Locationforecast response has no timeseries");
    return false;
  }

  // For example, forecastDays 2 gives a horizon of now + 172800 s.
  int64_t horizon = WeatherNow() + static_cast<int64_t>(forecastDays) * 86400;
  auto* points = new StructArray<ForecastPoint>(WEATHER_POINTS_INITIAL, WEATHER_POINTS_GROWTH);
  size_t count = json_array_size(timeseries);
  for (size_t i = 0; i < count; i++) {
    ForecastPoint point;
    // Bad elements are skipped one by one, so a single malformed entry does not lose the rest.
    if (ParseElement(json_array_get(timeseries, i), horizon, &point)) points->add(point);
  }
  // An empty array is freed and false is returned, leaving hourly null.
  if (points->isEmpty()) {
    delete points;
    return false;
  }
  *hourly = points;
  return true;
}
