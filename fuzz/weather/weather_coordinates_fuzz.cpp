/*
 * Reads the input as little-endian 16-bit wide characters and aborts when ParseCoordinates accepts
 * coordinates that are not finite or lie outside ±90 latitude or ±180 longitude.
 */
#include <cmath>
#include <cstdlib>
#include <string>

#include "kavori.h"
#include "weather_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Metric arguments and configuration values arrive as wide text.
  std::wstring text;
  // An odd last byte is dropped.
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  double latitude = 0, longitude = 0;
  if (ParseCoordinates(text.c_str(), &latitude, &longitude)) {
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || fabs(latitude) > 90 || fabs(longitude) > 180) abort();
  }
  return 0;
}
