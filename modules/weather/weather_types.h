// Records shared by the fetcher, the providers, the poller and the handlers of the weather
// module. All of them are plain data: copied by value, no ownership inside.
#pragma once

#include <cstddef>
#include <cstdint>

// One hour of weather (or a provider's current conditions). A value the service did not
// deliver is a quiet NaN; readers test with std::isnan.
struct ForecastPoint {
  int64_t timestamp;          // UNIX seconds, UTC
  double temperature;         // degrees Celsius
  double cloudCover;          // %
  double shortwaveRadiation;  // W/m2
  double directRadiation;     // W/m2
  double windSpeed;           // km/h
  double relativeHumidity;    // %
  double precipitation;       // mm
};

// Spread of the ensemble members at one hour. The three statistics of a quantity are NaN
// when no member had a number at that time.
struct EnsemblePoint {
  int64_t timestamp;  // UNIX seconds, UTC
  double solarMin;
  double solarMean;
  double solarMax;
  double tempMin;
  double tempMean;
  double tempMax;
};

// Growth of the provider arrays: an hourly forecast for two days fits the first block.
constexpr int WEATHER_POINTS_INITIAL = 48;
constexpr int WEATHER_POINTS_GROWTH = 48;

// Request settings, one per module; read-only while the poller runs.
struct FetchSettings {
  int32_t timeoutMs;  // limit for the whole transfer
  char userAgent[256];
  char caFile[1024];       // CA bundle for TLS verification; empty: libcurl's default store
  size_t maxResponseSize;  // largest decoded body accepted, bytes
};

// HTTP validators of the last response of one stream (forecast or ensemble) of a location.
struct CacheValidators {
  char lastModified[64];  // Last-Modified as received, trimmed; empty: none
  int64_t expires;        // Expires as UNIX time; 0: none or unparsable
};

enum class FetchResult : int {
  Success = 0,
  NotModified = 1,
  Failed = 2,
};

// Returns a ForecastPoint with the given timestamp and every value NaN.
ForecastPoint MakeEmptyForecastPoint(int64_t timestamp);
