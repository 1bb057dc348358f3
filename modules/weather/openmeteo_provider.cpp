// Open-Meteo: forecast with current conditions and hourly values, and ensemble spreads.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kv_log.h"
#include "kv_strings.h"
#include "providers.h"
#include "weather_json.h"

namespace {

// The customer hosts are chosen in the constructor whenever an API key is set; an explicit base
// URL still wins.
const char* const PUBLIC_FORECAST_URL = "https://api.open-meteo.com/v1/forecast";
const char* const CUSTOMER_FORECAST_URL = "https://customer-api.open-meteo.com/v1/forecast";
const char* const PUBLIC_ENSEMBLE_URL = "https://ensemble-api.open-meteo.com/v1/ensemble";
const char* const CUSTOMER_ENSEMBLE_URL = "https://customer-ensemble-api.open-meteo.com/v1/ensemble";

// The same list is asked for both current and hourly values. Each name needs an entry in
// VARIABLE_FIELDS to be stored.
const char* const VARIABLES =
    "temperature_2m,relative_humidity_2m,cloud_cover,wind_speed_10m,precipitation,shortwave_radiation,direct_radiation";

// Open-Meteo variable names and the ForecastPoint fields they fill.
struct VariableField {
  const char* key;
  double ForecastPoint::*field;
};
const VariableField VARIABLE_FIELDS[] = {
    {"temperature_2m", &ForecastPoint::temperature},
    {"cloud_cover", &ForecastPoint::cloudCover},
    {"shortwave_radiation", &ForecastPoint::shortwaveRadiation},
    {"direct_radiation", &ForecastPoint::directRadiation},
    {"wind_speed_10m", &ForecastPoint::windSpeed},
    {"relative_humidity_2m", &ForecastPoint::relativeHumidity},
    {"precipitation", &ForecastPoint::precipitation},
};
// Used to size the per-variable series array in ParseHourly.
constexpr size_t VARIABLE_COUNT = sizeof(VARIABLE_FIELDS) / sizeof(VARIABLE_FIELDS[0]);

// Ensemble documents name members "<var>_memberNN" (plus a model suffix when several models
// are asked for); more series than this are ignored.
constexpr size_t MAX_ENSEMBLE_SERIES = 128;

// {"error": true, "reason": "..."}; the flag may also come as a non-zero integer or "true".
bool IsErrorDocument(const json_t* root) {
  const json_t* flag = json_object_get(root, "error");
  // A missing "error" key is false, so normal documents pass.
  bool error = json_is_true(flag) || (json_is_integer(flag) && json_integer_value(flag) != 0) ||
               (json_is_string(flag) && strcasecmp(json_string_value(flag), "true") == 0);
  if (!error) return false;
  const json_t* reason = json_object_get(root, "reason");
  kvlog_debug_tag(L"weather", 5, L"Open-Meteo error document: %hs",
                  json_is_string(reason) ? json_string_value(reason) : "(no reason)");
  return true;
}

// Integers are taken as is. Strings go through strtoll with base 0, so "0x10" reads as 16 and text
// reads as 0. A true flag gives 1, and anything else gives 0.
int64_t CurrentTimestamp(const json_t* time) {
  if (json_is_integer(time)) return json_integer_value(time);
  if (json_is_string(time)) return strtoll(json_string_value(time), nullptr, 0);
  if (json_is_true(time)) return 1;
  return 0;
}

ForecastPoint* ParseCurrent(const json_t* current) {
  // calloc zero-fills the point, and the caller releases it with free.
  ForecastPoint* point = static_cast<ForecastPoint*>(calloc(1, sizeof(ForecastPoint)));
  if (point == nullptr) return nullptr;
  point->timestamp = CurrentTimestamp(json_object_get(current, "time"));
  for (const VariableField& v : VARIABLE_FIELDS) point->*v.field = JsonNumber(json_object_get(current, v.key));
  return point;
}

StructArray<ForecastPoint>* ParseHourly(const json_t* hourly, const json_t* times) {
  const json_t* series[VARIABLE_COUNT];
  // Each variable's array is looked up once. Element i of every series belongs to times[i].
  for (size_t v = 0; v < VARIABLE_COUNT; v++) series[v] = json_object_get(hourly, VARIABLE_FIELDS[v].key);

  auto* points = new StructArray<ForecastPoint>(WEATHER_POINTS_INITIAL, WEATHER_POINTS_GROWTH);
  size_t count = json_array_size(times);
  for (size_t i = 0; i < count; i++) {
    const json_t* time = json_array_get(times, i);
    // A non-integer time is skipped, but i still advances, so the series stay aligned with the
    // times.
    if (!json_is_integer(time)) continue;
    ForecastPoint point;
    point.timestamp = json_integer_value(time);
    for (size_t v = 0; v < VARIABLE_COUNT; v++)
      point.*VARIABLE_FIELDS[v].field = JsonNumber(json_array_get(series[v], i));
    points->add(point);
  }
  // With no usable time the array is freed and null is returned.
  if (points->isEmpty()) {
    delete points;
    return nullptr;
  }
  return points;
}

// "name" itself (the control run) or "name_member..." (a numbered member, any suffix).
bool IsMemberKey(const char* key, const char* name) {
  // With name "temperature_2m", both "temperature_2m" and "temperature_2m_member03_icon" match,
  // but "temperature_2m_max" does not.
  size_t length = strlen(name);
  if (strncmp(key, name, length) != 0) return false;
  return key[length] == 0 || strncmp(key + length, "_member", 7) == 0;
}

size_t CollectSeries(json_t* hourly, const char* name, const json_t** series) {
  size_t count = 0;
  // Only array values with matching keys are kept, and collection stops after 128 series.
  for (void* it = json_object_iter(hourly); it != nullptr && count < MAX_ENSEMBLE_SERIES;
       it = json_object_iter_next(hourly, it)) {
    const json_t* value = json_object_iter_value(it);
    if (json_is_array(value) && IsMemberKey(json_object_iter_key(it), name)) series[count++] = value;
  }
  return count;
}

// Minimum, mean and maximum of element `index` over the series; NaN when none is a number.
void MemberStatistics(const json_t* const* series, size_t count, size_t index, double* min, double* mean, double* max) {
  // For members 10, null, 20 and 30 at index i, the null is skipped, giving min 10, mean 20 and
  // max 30. The first number seeds min and max.
  size_t numbers = 0;
  double sum = 0;
  for (size_t s = 0; s < count; s++) {
    const json_t* element = json_array_get(series[s], index);
    if (!JsonIsNumber(element)) continue;
    double value = JsonNumber(element);
    if (numbers == 0 || value < *min) *min = value;
    if (numbers == 0 || value > *max) *max = value;
    sum += value;
    numbers++;
  }
  if (numbers > 0) {
    *mean = sum / static_cast<double>(numbers);
  } else {
    *min = *mean = *max = NAN;
  }
}

}  // namespace

OpenMeteoProvider::OpenMeteoProvider(const char* apiKey, const char* ensembleModel, const char* forecastBaseUrl,
                                     const char* ensembleBaseUrl) {
  // A null key or model becomes an empty string.
  strlcpy(m_apiKey, apiKey != nullptr ? apiKey : "", sizeof(m_apiKey));
  strlcpy(m_ensembleModel, ensembleModel != nullptr ? ensembleModel : "", sizeof(m_ensembleModel));
  // The customer hosts are used only when a key is present.
  bool customer = m_apiKey[0] != 0;
  CopyBaseUrl(m_forecastBaseUrl, forecastBaseUrl, customer ? CUSTOMER_FORECAST_URL : PUBLIC_FORECAST_URL);
  CopyBaseUrl(m_ensembleBaseUrl, ensembleBaseUrl, customer ? CUSTOMER_ENSEMBLE_URL : PUBLIC_ENSEMBLE_URL);
}

int OpenMeteoProvider::appendApiKey(int length, char* buffer, size_t size) const {
  // Nothing is appended when snprintf failed or already filled the buffer. If the key does not
  // fit, the returned length exceeds size, as snprintf reports.
  if (length > 0 && m_apiKey[0] != 0 && static_cast<size_t>(length) < size)
    length += snprintf(buffer + length, size - static_cast<size_t>(length), "&apikey=%s", m_apiKey);
  return length;
}

int OpenMeteoProvider::buildForecastUrl(double latitude, double longitude, int forecastDays, char* buffer,
                                        size_t size) const {
  // Unix times in GMT match the integer timestamps the parsers expect.
  int length = snprintf(buffer, size,
                        "%s?latitude=%.4f&longitude=%.4f&current=%s&hourly=%s&forecast_days=%d"
                        "&timeformat=unixtime&timezone=GMT",
                        m_forecastBaseUrl, latitude, longitude, VARIABLES, VARIABLES, forecastDays);
  return appendApiKey(length, buffer, size);
}

int OpenMeteoProvider::buildEnsembleUrl(double latitude, double longitude, int forecastDays, char* buffer,
                                        size_t size) const {
  // Only radiation and temperature are asked for, from the configured model. An empty model still
  // sends "models=".
  int length = snprintf(buffer, size,
                        "%s?latitude=%.4f&longitude=%.4f&hourly=shortwave_radiation,temperature_2m&models=%s"
                        "&forecast_days=%d&timeformat=unixtime&timezone=GMT",
                        m_ensembleBaseUrl, latitude, longitude, m_ensembleModel, forecastDays);
  return appendApiKey(length, buffer, size);
}

// The day count is not used here, because the URL already limits the range.
bool OpenMeteoProvider::parseForecast(const char* data, size_t size, int, ForecastPoint** current,
                                      StructArray<ForecastPoint>** hourly) const {
  *current = nullptr;
  *hourly = nullptr;
  json_error_t error;
  JsonDocument doc(json_loadb(data, size, 0, &error));
  if (doc.root() == nullptr) {
    kvlog_debug_tag(L"weather", 5, L"Cannot parse forecast response (%hs at line %d)", error.text, error.line);
    return false;
  }
  // An error document returns false with both outputs null.
  if (IsErrorDocument(doc.root())) return false;

  const json_t* currentObject = JsonChildObject(doc.root(), "current");
  if (currentObject != nullptr) *current = ParseCurrent(currentObject);

  const json_t* hourlyObject = JsonChildObject(doc.root(), "hourly");
  const json_t* times = json_object_get(hourlyObject, "time");
  // Hourly points are parsed only when a "time" array is present.
  if (hourlyObject != nullptr && json_is_array(times)) *hourly = ParseHourly(hourlyObject, times);

  // Either part alone counts as a usable forecast.
  return *current != nullptr || *hourly != nullptr;
}

StructArray<EnsemblePoint>* OpenMeteoProvider::parseEnsemble(const char* data, size_t size) const {
  json_error_t error;
  JsonDocument doc(json_loadb(data, size, 0, &error));
  if (doc.root() == nullptr) {
    kvlog_debug_tag(L"weather", 5, L"Cannot parse ensemble response (%hs at line %d)", error.text, error.line);
    return nullptr;
  }
  // An error document gives null, like a parse failure.
  if (IsErrorDocument(doc.root())) return nullptr;
  json_t* hourly = JsonChildObject(doc.root(), "hourly");
  const json_t* times = json_object_get(hourly, "time");
  if (hourly == nullptr || !json_is_array(times)) return nullptr;

  // Each stack array holds up to 128 series pointers, matching the limit in CollectSeries.
  const json_t* solar[MAX_ENSEMBLE_SERIES];
  const json_t* temperature[MAX_ENSEMBLE_SERIES];
  size_t solarCount = CollectSeries(hourly, "shortwave_radiation", solar);
  size_t temperatureCount = CollectSeries(hourly, "temperature_2m", temperature);

  auto* points = new StructArray<EnsemblePoint>(WEATHER_POINTS_INITIAL, WEATHER_POINTS_GROWTH);
  size_t count = json_array_size(times);
  for (size_t i = 0; i < count; i++) {
    const json_t* time = json_array_get(times, i);
    if (!json_is_integer(time)) continue;
    EnsemblePoint point;
    point.timestamp = json_integer_value(time);
    MemberStatistics(solar, solarCount, i, &point.solarMin, &point.solarMean, &point.solarMax);
    // A variable with no members gives NaN for all three values, and the point is still added.
    MemberStatistics(temperature, temperatureCount, i, &point.tempMin, &point.tempMean, &point.tempMax);
    points->add(point);
  }
  // A document without integer times yields null.
  if (points->isEmpty()) {
    delete points;
    return nullptr;
  }
  return points;
}
