// The poller thread: refreshes every registered location once per poll interval.
//
// Validators of a response are kept only once its document has been taken: were they kept
// for a body that did not parse, the next request would be answered 304 (or skipped until
// Expires) and the location would miss that version of the data for good.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fetch.h"
#include "location_data.h"
#include "response_cache.h"
#include "weather_clock.h"
#include "weather_module.h"

namespace {

constexpr size_t URL_SIZE = 1024;
constexpr size_t FORECAST_BODY_CAPACITY = 32768;
constexpr size_t ENSEMBLE_BODY_CAPACITY = 65536;

bool IsFresh(const CacheValidators& validators, int64_t now) {
  return validators.expires != 0 && now < validators.expires;
}

// "2024-06-01T10:02:00Z"
void FormatUtc(int64_t t, char* text, size_t size) {
  time_t value = static_cast<time_t>(t);
  struct tm broken;
  gmtime_r(&value, &broken);
  strftime(text, size, "%Y-%m-%dT%H:%M:%SZ", &broken);
}

// A stream the service asked us (429/503 with Retry-After) to leave alone until a later time.
bool IsHeldBack(const WeatherLocation* location, CacheKind kind, int64_t retryAt, int64_t now) {
  if (now >= retryAt) return false;
  char until[32];
  FormatUtc(retryAt, until, sizeof(until));
  kvlog_debug_tag(L"weather", 7, L"Location %s (%hs): %hs held back until %hs, as the service asked", location->name,
                  location->key, CacheKindName(kind), until);
  return true;
}

void HoldBack(const WeatherLocation* location, CacheKind kind, int64_t retryAt, int64_t* slot) {
  if (retryAt == 0) return;
  *slot = retryAt;
  HoldInResponseCache(location, kind, retryAt);
  char until[32];
  FormatUtc(retryAt, until, sizeof(until));
  kvlog_write_tag(KVLOG_WARNING, L"weather",
                  L"Location %s (%hs): service asked to retry later; no %hs request before %hs", location->name,
                  location->key, CacheKindName(kind), until);
}

// Keeps why the forecast could not be had, for query answers and the health metrics. The
// first failure of a run is a warning naming the location, the provider and the cause; repeats
// are debug messages, so a service that stays down does not flood the log; the recovery is
// one line at information level.
void RecordFetchFailure(WeatherLocation* location, const std::string& cause, int64_t now) {
  {
    LockGuard guard(location->lock);
    strlcpy(location->lastError, cause.c_str(), sizeof(location->lastError));
    strlcpy(location->lastFailureReason, cause.c_str(), sizeof(location->lastFailureReason));
    location->lastFailureTime = now;
  }
  location->fetchLog.failure(L"weather", 5,
                             location->fetchLog.failing()
                                 ? L"Location %s (provider %hs): forecast fetch failed again: %hs"
                                 : L"Location %s (provider %hs): forecast fetch failed: %hs",
                             location->name, location->provider->getName(), cause.c_str());
}

void RecordFetchSuccess(WeatherLocation* location, int64_t now) {
  {
    LockGuard guard(location->lock);
    location->lastError[0] = 0;
    location->lastSuccessTime = now;
  }
  location->fetchLog.success(L"weather", L"Location %s (provider %hs): forecast fetch works again", location->name,
                             location->provider->getName());
}

// The same for the ensemble, whose cause the ensemble table gives as its reason.
void RecordEnsembleFailure(WeatherLocation* location, const std::string& cause) {
  {
    LockGuard guard(location->lock);
    strlcpy(location->ensembleError, cause.c_str(), sizeof(location->ensembleError));
  }
  if (!location->ensembleFailureReported) {
    kvlog_write_tag(KVLOG_WARNING, L"weather", L"Location %s (provider %hs): ensemble fetch failed: %hs",
                    location->name, location->provider->getName(), cause.c_str());
    location->ensembleFailureReported = true;
  } else {
    kvlog_debug_tag(L"weather", 5, L"Location %s (provider %hs): ensemble fetch failed again: %hs", location->name,
                    location->provider->getName(), cause.c_str());
  }
}

void RecordEnsembleSuccess(WeatherLocation* location) {
  LockGuard guard(location->lock);
  location->ensembleError[0] = 0;
  location->ensembleFailureReported = false;
}

void UpdateForecast(WeatherLocation* location, const FetchSettings* settings, int forecastDays, int64_t now) {
  if (IsHeldBack(location, CacheKind::Forecast, location->forecastRetryAt, now)) return;
  if (IsFresh(location->forecastValidators, now)) {
    kvlog_debug_tag(L"weather", 7, L"Location %s (%hs): forecast still fresh, request skipped", location->name,
                    location->key);
    return;
  }
  char url[URL_SIZE];
  location->provider->buildForecastUrl(location->latitude, location->longitude, forecastDays, url, URL_SIZE);
  ByteStream body(FORECAST_BODY_CAPACITY);
  CacheValidators validators = location->forecastValidators;
  int64_t retryAt = 0;
  std::string cause;
  FetchResult result = FetchUrl(settings, url, &validators, &body, &retryAt, &cause);
  HoldBack(location, CacheKind::Forecast, retryAt, &location->forecastRetryAt);
  if (result == FetchResult::NotModified) {
    RecordFetchSuccess(location, now);
    location->forecastValidators = validators;
    RenewInResponseCache(location, CacheKind::Forecast, url, validators, now);
    kvlog_debug_tag(L"weather", 6, L"Location %s (%hs): forecast not modified", location->name, location->key);
    return;
  }
  if (result != FetchResult::Success) {
    RecordFetchFailure(location, cause, now);
    return;
  }

  ForecastPoint* newCurrent;
  StructArray<ForecastPoint>* newHourly;
  const char* data = reinterpret_cast<const char*>(body.buffer());
  if (!location->provider->parseForecast(data, body.size() - 1, forecastDays, &newCurrent, &newHourly)) {
    RecordFetchFailure(location, "the answer could not be read as a forecast", now);
    return;  // old validators stay, so the next cycle asks for a usable document again
  }
  RecordFetchSuccess(location, now);
  location->forecastValidators = validators;
  int count = newHourly != nullptr ? newHourly->size() : 0;
  StoreForecast(location, newCurrent, newHourly);
  SaveToResponseCache(location, CacheKind::Forecast, url, validators, data, body.size() - 1, now);
  kvlog_debug_tag(L"weather", 6, L"Location %s (%hs): forecast updated (%d hourly points)", location->name,
                  location->key, count);
}

void UpdateEnsemble(WeatherLocation* location, const FetchSettings* settings, int forecastDays, int64_t now) {
  if (IsHeldBack(location, CacheKind::Ensemble, location->ensembleRetryAt, now)) return;
  if (IsFresh(location->ensembleValidators, now)) {
    kvlog_debug_tag(L"weather", 7, L"Location %s (%hs): ensemble still fresh, request skipped", location->name,
                    location->key);
    return;
  }
  char url[URL_SIZE];
  location->provider->buildEnsembleUrl(location->latitude, location->longitude, forecastDays, url, URL_SIZE);
  ByteStream body(ENSEMBLE_BODY_CAPACITY);
  CacheValidators validators = location->ensembleValidators;
  int64_t retryAt = 0;
  std::string cause;
  FetchResult result = FetchUrl(settings, url, &validators, &body, &retryAt, &cause);
  HoldBack(location, CacheKind::Ensemble, retryAt, &location->ensembleRetryAt);
  if (result == FetchResult::NotModified) {
    RecordEnsembleSuccess(location);
    location->ensembleValidators = validators;
    RenewInResponseCache(location, CacheKind::Ensemble, url, validators, now);
    kvlog_debug_tag(L"weather", 6, L"Location %s (%hs): ensemble not modified", location->name, location->key);
    return;
  }
  if (result != FetchResult::Success) {
    RecordEnsembleFailure(location, cause);
    return;
  }
  const char* data = reinterpret_cast<const char*>(body.buffer());
  StructArray<EnsemblePoint>* ensemble = location->provider->parseEnsemble(data, body.size() - 1);
  if (ensemble == nullptr) {
    RecordEnsembleFailure(location, "the answer could not be read as an ensemble");
    return;
  }
  RecordEnsembleSuccess(location);
  location->ensembleValidators = validators;
  int count = ensemble->size();
  StoreEnsemble(location, ensemble);
  SaveToResponseCache(location, CacheKind::Ensemble, url, validators, data, body.size() - 1, now);
  kvlog_debug_tag(L"weather", 6, L"Location %s (%hs): ensemble updated (%d points)", location->name, location->key,
                  count);
}

// Copies the registry under its lock; locations added later are visited next cycle.
void CopyLocations(ObjectArray<WeatherLocation>* copy) {
  LockGuard guard(g_weather.locationsLock);
  for (WeatherLocation* location : g_weather.locations) copy->add(location);
}

// Milliseconds to wait before the next cycle: the rest of the interval, or one second when
// the cycle overran it.
uint32_t WaitAfterCycle(int64_t cycleStartMs) {
  int64_t intervalMs = static_cast<int64_t>(g_weather.pollInterval) * 1000;
  int64_t elapsed = GetCurrentTimeMs() - cycleStartMs;
  if (elapsed >= intervalMs) return 1000;
  int64_t wait = intervalMs - elapsed;
  return wait >= static_cast<int64_t>(INFINITE_WAIT) ? INFINITE_WAIT - 1 : static_cast<uint32_t>(wait);
}

}  // namespace

void UpdateLocation(WeatherLocation* location, const FetchSettings* settings, int forecastDays, bool ensembleEnabled) {
  int64_t now = WeatherNow();
  // Locations asked for at run time read their stored responses on their first visit.
  RestoreFromResponseCache(location, forecastDays, ensembleEnabled, now);
  UpdateForecast(location, settings, forecastDays, now);
  AdvanceSnapshot(location, now);
  if (ensembleEnabled && location->provider->supportsEnsemble()) UpdateEnsemble(location, settings, forecastDays, now);
}

void WeatherPollerThread() {
  kvlog_debug_tag(L"weather", 2, L"Poller thread started (interval=%u s)", g_weather.pollInterval);
  while (true) {
    int64_t cycleStart = GetCurrentTimeMs();
    ObjectArray<WeatherLocation> locations(16, 16, Ownership::False);
    CopyLocations(&locations);
    for (WeatherLocation* location : locations) {
      UpdateLocation(location, g_weather.fetchSettings, g_weather.forecastDays, g_weather.ensembleEnabled);
      if (g_weather.stopCondition.isSet()) break;
    }
    if (!g_weather.stopCondition.isSet()) SweepResponseCache(WeatherNow(), false);
    if (g_weather.stopCondition.wait(WaitAfterCycle(cycleStart))) break;
  }
  kvlog_debug_tag(L"weather", 2, L"Poller thread stopped");
}
