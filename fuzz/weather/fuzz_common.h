// Shared set-up of the weather fuzz targets: no log output, and a forecast-parse helper that
// checks what the parsers promise about their outputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kavori.h"
#include "providers.h"

inline void QuietLogs() {
  kvlog_set_stderr(false);
  kvlog_set_debug_level(9);  // still format every message, as a debugging agent would
}

inline void FuzzForecast(const WeatherProvider& provider, const uint8_t* data, size_t size) {
  // The parsers may look at the byte after the document (FetchUrl puts a zero there).
  std::string body(reinterpret_cast<const char*>(data), size);
  ForecastPoint* current = nullptr;
  StructArray<ForecastPoint>* hourly = nullptr;
  bool ok = provider.parseForecast(body.c_str(), body.size(), 2, &current, &hourly);
  if (ok != (current != nullptr || hourly != nullptr)) abort();
  if (hourly != nullptr && hourly->isEmpty()) abort();
  free(current);
  delete hourly;
}
