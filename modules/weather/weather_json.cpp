/*
 * Jansson helpers that never fail on a wrong type: either kind of JSON number becomes a double and
 * anything else NaN, a non-object child reads as null, and a fresh forecast point starts with
 * every measurement NaN.
 */
#include "weather_json.h"

#include <cmath>

double JsonNumber(const json_t* value) {
  if (json_is_integer(value)) return static_cast<double>(json_integer_value(value));
  if (json_is_real(value)) return json_real_value(value);
  return NAN;
}

json_t* JsonChildObject(const json_t* object, const char* key) {
  json_t* child = json_object_get(object, key);
  return json_is_object(child) ? child : nullptr;
}

ForecastPoint MakeEmptyForecastPoint(int64_t timestamp) {
  ForecastPoint p;
  p.timestamp = timestamp;
  p.temperature = NAN;
  p.cloudCover = NAN;
  p.shortwaveRadiation = NAN;
  p.directRadiation = NAN;
  p.windSpeed = NAN;
  p.relativeHumidity = NAN;
  p.precipitation = NAN;
  return p;
}
