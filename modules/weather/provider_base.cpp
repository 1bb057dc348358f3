/*
 * Default ensemble behaviour for providers that have none, plus shared base-URL selection.
 */
#include "providers.h"

#include "kv_strings.h"

int WeatherProvider::buildEnsembleUrl(double, double, int, char* buffer, size_t size) const {
  // Returns an empty URL of length 0.
  if (size > 0) buffer[0] = 0;
  return 0;
}

StructArray<EnsemblePoint>* WeatherProvider::parseEnsemble(const char*, size_t) const { return nullptr; }

void CopyBaseUrl(char* dst, const char* overrideUrl, const char* defaultUrl) {
  // The result is cut to WEATHER_BASE_URL_SIZE.
  strlcpy(dst, (overrideUrl != nullptr && *overrideUrl != 0) ? overrideUrl : defaultUrl, WEATHER_BASE_URL_SIZE);
}
