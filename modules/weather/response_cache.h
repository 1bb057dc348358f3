// The response cache ("/Weather/CacheDirectory"): the last parsed response of every location
// and kind (forecast, ensemble) kept on disk with its validators, so that a restarted module
// serves data at once and asks the services only what it would have asked without the restart.
//
// All functions do nothing while no directory is configured. They run on the poller thread,
// or during initialisation before the poller starts; file problems are logged and never stop
// the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache_record.h"
#include "weather_module.h"

// Default of "/Weather/CacheMaxAge": stored data older than this is not served.
constexpr int64_t WEATHER_DEFAULT_CACHE_MAX_AGE = 2 * 24 * 3600;

bool ResponseCacheEnabled();

// Initialisation: creates the directory when missing and sweeps it (below).
void PrepareResponseCache(int64_t now);

// Fills the location from its files through its provider's parsers, moves the snapshot to
// now and takes over the stored validators when the request is still the same, and a stored
// Retry-After hold that has not yet passed. Once per location: later calls return at once.
void RestoreFromResponseCache(WeatherLocation* location, int forecastDays, bool ensembleEnabled, int64_t now);

// Stores a response whose body has just been parsed successfully.
void SaveToResponseCache(const WeatherLocation* location, CacheKind kind, const char* url,
                         const CacheValidators& validators, const char* body, size_t size, int64_t now);

// After a 304: the stored body stays; its validators and fetch time are renewed, so a restart
// honours the new Expires and counts the data's age from this confirmation.
void RenewInResponseCache(const WeatherLocation* location, CacheKind kind, const char* url,
                          const CacheValidators& validators, int64_t now);

// After a refusal with Retry-After: the hold is kept with the stored response (when there is
// one), so that a restart does not ask before the time the service named.
void HoldInResponseCache(const WeatherLocation* location, CacheKind kind, int64_t holdUntil);

// Removes leftover temporary files, and files of locations not in the registry once they are
// older than the maximum age or dated in the future (or unreadable). Runs at most once an hour
// unless `force`.
void SweepResponseCache(int64_t now, bool force);
