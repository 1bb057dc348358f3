#include "response_cache.h"

#include <set>
#include <string>

#include "cache_storage.h"
#include "fetch.h"
#include "location_data.h"

namespace {

constexpr size_t URL_SIZE = 1024;
constexpr size_t HEADER_LIMIT = 1024;  // the header alone is far smaller
constexpr int64_t SWEEP_INTERVAL = 3600;

std::string CachePath(const WeatherLocation* location, CacheKind kind) {
  return std::string(g_weather.cacheDirectory) + "/" + CacheFileName(location->key, kind);
}

void BuildUrl(const WeatherLocation* location, CacheKind kind, int forecastDays, char* url) {
  if (kind == CacheKind::Forecast)
    location->provider->buildForecastUrl(location->latitude, location->longitude, forecastDays, url, URL_SIZE);
  else
    location->provider->buildEnsembleUrl(location->latitude, location->longitude, forecastDays, url, URL_SIZE);
}

void WarnIgnored(const std::string& path, const char* reason) {
  kvlog_write_tag(KVLOG_WARNING, L"weather", L"Ignoring weather cache file %hs (%hs)", path.c_str(), reason);
}

void WriteRecord(const WeatherLocation* location, const CacheRecord& record);

// A hold the service asked for outlives the data: it applies even to data too old to serve.
// Retry-After is capped when it arrives; a stored hold further ahead (a clock set back, a file
// not written here) is capped the same way, and the capped time is written back, so that each
// restart does not begin another full hold.
void TakeHold(WeatherLocation* location, CacheKind kind, CacheRecord* record, int64_t now) {
  if (record->holdUntil <= now) return;
  if (record->holdUntil > now + WEATHER_MAX_RETRY_AFTER) {
    record->holdUntil = now + WEATHER_MAX_RETRY_AFTER;
    WriteRecord(location, *record);
  }
  (kind == CacheKind::Forecast ? location->forecastRetryAt : location->ensembleRetryAt) = record->holdUntil;
}

// Data fetched "in the future" (the clock was set back, or the file was not written here) has
// no age that can be told, so it cannot be shown to be within CacheMaxAge: it is not served,
// and its Expires cannot keep the service from being asked.
bool FetchedInTheFuture(const CacheRecord& record, int64_t now) { return record.fetched > now; }

bool OlderThanMaxAge(const CacheRecord& record, int64_t now) { return now - record.fetched > g_weather.cacheMaxAge; }

// The location's stored record of that kind when it is whole, its own and young enough; a
// pending hold in a whole record of its own is taken over even when the data is too old.
bool ReadRecord(WeatherLocation* location, CacheKind kind, int64_t now, CacheRecord* record) {
  std::string path = CachePath(location, kind), content, error;
  size_t limit = g_weather.fetchSettings->maxResponseSize + HEADER_LIMIT;
  ReadOutcome outcome = ReadFileContent(path, limit, true, &content, &error);
  if (outcome == ReadOutcome::Missing) return false;
  if (outcome == ReadOutcome::Failed) {
    WarnIgnored(path, error.c_str());
    return false;
  }
  const char* reason = nullptr;
  if (!DecodeCacheRecord(content, false, record, &reason)) {
    WarnIgnored(path, reason);
    return false;
  }
  if (record->kind != kind || record->key != location->key) {
    WarnIgnored(path, "written for another location or kind");
    return false;
  }
  TakeHold(location, kind, record, now);
  if (FetchedInTheFuture(*record, now)) {
    WarnIgnored(path, "fetched after the present time; its age is unknown");
    return false;
  }
  if (OlderThanMaxAge(*record, now)) {
    kvlog_debug_tag(L"weather", 4, L"Location %s (%hs): cached %hs is older than CacheMaxAge; not used", location->name,
                    location->key, CacheKindName(kind));
    return false;
  }
  return true;
}

// Validators of another request (other forecast days, model or address) would make the
// service confirm a document that no longer answers the configuration; the data is still
// this location's weather, so only the validators are dropped.
void TakeValidators(WeatherLocation* location, CacheKind kind, int forecastDays, const CacheRecord& record) {
  char url[URL_SIZE];
  BuildUrl(location, kind, forecastDays, url);
  if (RequestFingerprint(url) != record.requestFingerprint) {
    kvlog_debug_tag(L"weather", 4,
                    L"Location %s (%hs): cached %hs was requested with other settings; next request unconditional",
                    location->name, location->key, CacheKindName(kind));
    return;
  }
  if (kind == CacheKind::Forecast)
    location->forecastValidators = record.validators;
  else
    location->ensembleValidators = record.validators;
}

void LogRestored(const WeatherLocation* location, CacheKind kind, int points, const CacheRecord& record, int64_t now) {
  kvlog_debug_tag(L"weather", 4, L"Location %s (%hs): %hs restored from cache (%d points, fetched %I64d s ago)",
                  location->name, location->key, CacheKindName(kind), points, now - record.fetched);
}

void RestoreForecast(WeatherLocation* location, int forecastDays, int64_t now) {
  CacheRecord record;
  if (!ReadRecord(location, CacheKind::Forecast, now, &record)) return;
  ForecastPoint* current;
  StructArray<ForecastPoint>* hourly;
  if (!location->provider->parseForecast(record.body.data(), record.body.size(), forecastDays, &current, &hourly)) {
    WarnIgnored(CachePath(location, CacheKind::Forecast), "the stored response cannot be parsed");
    return;
  }
  int points = hourly != nullptr ? hourly->size() : 0;
  StoreForecast(location, current, hourly);
  AdvanceSnapshot(location, now);
  TakeValidators(location, CacheKind::Forecast, forecastDays, record);
  LogRestored(location, CacheKind::Forecast, points, record, now);
}

void RestoreEnsemble(WeatherLocation* location, int forecastDays, int64_t now) {
  CacheRecord record;
  if (!ReadRecord(location, CacheKind::Ensemble, now, &record)) return;
  StructArray<EnsemblePoint>* ensemble = location->provider->parseEnsemble(record.body.data(), record.body.size());
  if (ensemble == nullptr) {
    WarnIgnored(CachePath(location, CacheKind::Ensemble), "the stored response cannot be parsed");
    return;
  }
  int points = ensemble->size();
  StoreEnsemble(location, ensemble);
  TakeValidators(location, CacheKind::Ensemble, forecastDays, record);
  LogRestored(location, CacheKind::Ensemble, points, record, now);
}

// A failed write is reported once as a warning (a full disk would otherwise warn every
// cycle); later failures go to the debug log until a write succeeds again.
void ReportWrite(bool ok, const std::string& path, const std::string& error) {
  if (ok) {
    if (g_weather.cacheWriteFailing)
      kvlog_write_tag(KVLOG_INFO, L"weather", L"Weather cache file %hs written; the cache works again", path.c_str());
    g_weather.cacheWriteFailing = false;
    return;
  }
  if (!g_weather.cacheWriteFailing)
    kvlog_write_tag(KVLOG_WARNING, L"weather", L"Cannot write weather cache file %hs (%hs); polling goes on without it",
                    path.c_str(), error.c_str());
  else
    kvlog_debug_tag(L"weather", 5, L"Cannot write weather cache file %hs (%hs)", path.c_str(), error.c_str());
  g_weather.cacheWriteFailing = true;
}

void WriteRecord(const WeatherLocation* location, const CacheRecord& record) {
  std::string name = CacheFileName(location->key, record.kind), content = EncodeCacheRecord(record), error;
  bool ok = WriteFileAtomically(g_weather.cacheDirectory, name, content, &error);
  // The directory may have been removed while the module ran: make it again and retry once.
  if (!ok && CreateDirectories(g_weather.cacheDirectory, nullptr))
    ok = WriteFileAtomically(g_weather.cacheDirectory, name, content, &error);
  ReportWrite(ok, std::string(g_weather.cacheDirectory) + "/" + name, error);
}

// The stored record for rewriting its header; false (quietly) when there is none usable.
bool ReadStoredRecord(const WeatherLocation* location, CacheKind kind, CacheRecord* record) {
  if (!ResponseCacheEnabled()) return false;
  std::string content;
  size_t limit = g_weather.fetchSettings->maxResponseSize + HEADER_LIMIT;
  if (ReadFileContent(CachePath(location, kind), limit, true, &content, nullptr) != ReadOutcome::Read) return false;
  const char* reason = nullptr;
  return DecodeCacheRecord(content, false, record, &reason) && record->kind == kind && record->key == location->key;
}

std::set<std::string> RegisteredFileNames() {
  std::set<std::string> names;
  LockGuard guard(g_weather.locationsLock);
  for (const WeatherLocation* location : g_weather.locations) {
    names.insert(CacheFileName(location->key, CacheKind::Forecast));
    names.insert(CacheFileName(location->key, CacheKind::Ensemble));
  }
  return names;
}

bool IsExpiredOrBroken(const std::string& path, int64_t now) {
  std::string content;
  if (ReadFileContent(path, HEADER_LIMIT, false, &content, nullptr) != ReadOutcome::Read) return false;
  CacheRecord record;
  const char* reason = nullptr;
  return !DecodeCacheRecord(content, true, &record, &reason) || FetchedInTheFuture(record, now) ||
         OlderThanMaxAge(record, now);
}

bool IsLeftoverTemporary(const std::string& name) {
  size_t infix = name.rfind(TEMPORARY_FILE_INFIX);
  return infix != std::string::npos && IsCacheFileName(name.substr(0, infix));
}

}  // namespace

bool ResponseCacheEnabled() { return g_weather.cacheDirectory[0] != 0; }

void PrepareResponseCache(int64_t now) {
  if (!ResponseCacheEnabled()) return;
  std::string error;
  if (!CreateDirectories(g_weather.cacheDirectory, &error)) {
    kvlog_write_tag(KVLOG_WARNING, L"weather", L"Cannot use weather cache directory %hs (%hs)",
                    g_weather.cacheDirectory, error.c_str());
    return;
  }
  SweepResponseCache(now, true);
}

void RestoreFromResponseCache(WeatherLocation* location, int forecastDays, bool ensembleEnabled, int64_t now) {
  if (location->cacheRestored || !ResponseCacheEnabled()) return;
  location->cacheRestored = true;
  RestoreForecast(location, forecastDays, now);
  if (ensembleEnabled && location->provider->supportsEnsemble()) RestoreEnsemble(location, forecastDays, now);
}

void SaveToResponseCache(const WeatherLocation* location, CacheKind kind, const char* url,
                         const CacheValidators& validators, const char* body, size_t size, int64_t now) {
  if (!ResponseCacheEnabled()) return;
  CacheRecord record;
  record.kind = kind;
  record.key = location->key;
  record.requestFingerprint = RequestFingerprint(url);
  record.fetched = now;
  record.validators = validators;
  record.body.assign(body, size);
  WriteRecord(location, record);
}

void RenewInResponseCache(const WeatherLocation* location, CacheKind kind, const char* url,
                          const CacheValidators& validators, int64_t now) {
  CacheRecord record;
  if (!ReadStoredRecord(location, kind, &record)) return;  // nothing stored: the next 200 stores it
  record.requestFingerprint = RequestFingerprint(url);
  record.fetched = now;
  record.validators = validators;
  record.holdUntil = 0;
  WriteRecord(location, record);
}

void HoldInResponseCache(const WeatherLocation* location, CacheKind kind, int64_t holdUntil) {
  CacheRecord record;
  if (!ReadStoredRecord(location, kind, &record)) return;
  record.holdUntil = holdUntil;
  WriteRecord(location, record);
}

void SweepResponseCache(int64_t now, bool force) {
  if (!ResponseCacheEnabled()) return;
  if (!force && now - g_weather.lastCacheSweep < SWEEP_INTERVAL) return;
  g_weather.lastCacheSweep = now;
  std::set<std::string> registered = RegisteredFileNames();
  for (const std::string& name : ListDirectoryFiles(g_weather.cacheDirectory)) {
    std::string path = std::string(g_weather.cacheDirectory) + "/" + name;
    // Only the poller (or initialisation) writes, so a temporary file seen here was left by
    // a write that never finished.
    bool remove = IsLeftoverTemporary(name) ||
                  (IsCacheFileName(name) && registered.count(name) == 0 && IsExpiredOrBroken(path, now));
    if (remove && RemoveFile(path)) kvlog_debug_tag(L"weather", 4, L"Removed weather cache file %hs", path.c_str());
  }
}
