// Named locations (aliases) and the registry of polled locations.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

#include "weather_module.h"

// Starts with empty validators: expires 0 fails the poller's freshness test, so the first cycle
// always sends a request. The name and key are cut to fit their buffers. The ensemble validators
// copy the already-cleared forecast ones, so both streams start alike.
WeatherLocation::WeatherLocation(const wchar_t* name_, double latitude_, double longitude_, WeatherProvider* provider_,
                                 const char* key_)
    : latitude(latitude_),
      longitude(longitude_),
      provider(provider_),
      lock(MutexType::RECURSIVE),
      current(nullptr),
      forecast(nullptr),
      ensemble(nullptr),
      lastError(),
      ensembleError() {
  wcslcpy(name, name_, 64);
  strlcpy(key, key_, sizeof(key));
  forecastValidators.lastModified[0] = 0;
  forecastValidators.expires = 0;
  ensembleValidators = forecastValidators;
  forecastRetryAt = 0;
  ensembleRetryAt = 0;
  cacheRestored = false;
}

// current is released with free, matching the calloc in the Open-Meteo parser, while the two
// arrays are released with delete.
WeatherLocation::~WeatherLocation() {
  free(current);
  delete forecast;
  delete ensemble;
}

// Matches names without regard to case, so "MetNo" finds the "metno" provider. Returns null when
// no provider matches.
WeatherProvider* FindProvider(const char* name) {
  for (WeatherProvider* p : g_weather.providers)
    if (strcasecmp(p->getName(), name) == 0) return p;
  return nullptr;
}

namespace {

// Skips only spaces and tabs; other whitespace such as a newline stops the walk.
void SkipBlanks(const wchar_t** p) {
  while (**p == L' ' || **p == L'\t') (*p)++;
}

}  // namespace

bool ParseCoordinates(const wchar_t* text, double* latitude, double* longitude) {
  if (text == nullptr || *text == 0) return false;
  wchar_t* end;
  double lat = wcstod(text, &end);
  if (end == text) return false;
  const wchar_t* p = end;
  SkipBlanks(&p);
  if (*p != L',') return false;
  p++;
  double lon = wcstod(p, &end);
  if (end == p) return false;
  p = end;
  SkipBlanks(&p);
  // Rejects trailing text such as "1,2x".
  if (*p != 0) return false;
  // wcstod also reads "nan", which no bound would stop; such a pair names no place.
  if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
  // The bounds are inclusive: "90,180" passes, "90.5,0" fails.
  if (fabs(lat) > 90 || fabs(lon) > 180) return false;
  *latitude = lat;
  *longitude = lon;
  return true;
}

WeatherLocation* GetOrCreateLocation(const wchar_t* name, double latitude, double longitude,
                                     WeatherProvider* provider) {
  char key[64];
  // Coordinates are rounded to four decimals, e.g. "metno:52.5200,13.4050". Points that differ
  // only beyond that share one location, which keeps the name it was first registered with.
  snprintf(key, sizeof(key), "%s:%.4f,%.4f", provider->getName(), latitude, longitude);

  // The lookup and the insert happen under one lock, so two callers cannot both create the same
  // key.
  LockGuard guard(g_weather.locationsLock);
  for (WeatherLocation* location : g_weather.locations)
    if (strcmp(location->key, key) == 0) return location;

  auto* location = new WeatherLocation(name, latitude, longitude, provider, key);
  g_weather.locations.add(location);
  kvlog_debug_tag(L"weather", 4, L"Location %s registered (%hs)", location->name, location->key);
  return location;
}

void AddLocationAlias(const wchar_t* name, double latitude, double longitude, WeatherProvider* provider) {
  // At most one earlier alias of the same name (compared without regard to case) is replaced.
  for (int i = 0; i < g_weather.aliases.size(); i++) {
    if (kv_wcsicmp(g_weather.aliases.get(i)->name, name) == 0) {
      g_weather.aliases.remove(i);
      break;
    }
  }
  LocationAlias alias;
  wcslcpy(alias.name, name, 64);
  alias.latitude = latitude;
  alias.longitude = longitude;
  alias.provider = provider;
  g_weather.aliases.add(alias);
  // Registers the location at once, so the poller visits it on its next cycle.
  GetOrCreateLocation(name, latitude, longitude, provider);
  kvlog_debug_tag(L"weather", 3, L"Location %s configured (%f, %f, provider %hs)", alias.name, latitude, longitude,
                  provider->getName());
}

WeatherLocation* ResolveLocation(const wchar_t* text) {
  // A null default provider means the module is not set up; no location is made.
  if (g_weather.defaultProvider == nullptr || text == nullptr) return nullptr;  // not initialised
  double latitude, longitude;
  // Coordinates win over alias names, and the raw text becomes the location name.
  if (ParseCoordinates(text, &latitude, &longitude))
    return GetOrCreateLocation(text, latitude, longitude, g_weather.defaultProvider);
  for (const LocationAlias& alias : g_weather.aliases)
    if (kv_wcsicmp(alias.name, text) == 0)
      return GetOrCreateLocation(alias.name, alias.latitude, alias.longitude, alias.provider);
  // An unknown name creates nothing.
  return nullptr;
}
