// State of the weather module: configuration, providers, named locations (aliases) and the
// registry of polled locations, plus the lifecycle functions behind the registration record.
#pragma once

#include <cstdint>
#include <string>

#include "kavori.h"
#include "providers.h"
#include "weather_types.h"

// A named location from the configuration. Plain record, stored by value.
struct LocationAlias {
  wchar_t name[64];
  double latitude;
  double longitude;
  WeatherProvider* provider;  // not owned
};

// One polled location. Owned by the registry; never removed before shutdown, so a pointer
// from the registry stays valid without holding the registry lock.
class WeatherLocation {
public:
  WeatherLocation(const wchar_t* name, double latitude, double longitude, WeatherProvider* provider, const char* key);
  ~WeatherLocation();
  WeatherLocation(const WeatherLocation&) = delete;
  WeatherLocation& operator=(const WeatherLocation&) = delete;

  wchar_t name[64];  // alias name, or the argument text of an ad-hoc coordinate request
  double latitude;
  double longitude;
  WeatherProvider* provider;  // not owned
  char key[64];               // "provider:lat,lon" with four decimals

  Mutex lock;                            // recursive; guards the three data pointers
  ForecastPoint* current;                // malloc'ed; may be null
  StructArray<ForecastPoint>* forecast;  // sorted by time; may be null
  StructArray<EnsemblePoint>* ensemble;  // provider order; may be null
  char lastError[256];                   // under lock: why the last forecast fetch failed; empty after a success
  char ensembleError[256];               // under lock: the same for the ensemble
  // Health of the forecast fetches, under lock: UNIX times of the last successful and the last
  // failed fetch (0: none yet) and why the last failure failed (kept after a success).
  int64_t lastSuccessTime = 0;
  int64_t lastFailureTime = 0;
  char lastFailureReason[256] = "";

  // Touched only by the poller thread (and by initialisation before it starts).
  CacheValidators forecastValidators;
  CacheValidators ensembleValidators;
  int64_t forecastRetryAt;  // UNIX time before which the service asked not to be called; 0: none
  int64_t ensembleRetryAt;
  bool cacheRestored;            // the response cache has been read for this location
  FailureLog fetchLog;  // the first failure of a run is a warning, its end is told
  bool ensembleFailureReported = false;
};

struct WeatherModuleState {
  uint32_t pollInterval = 900;  // seconds
  int forecastDays = 2;
  bool ensembleEnabled = false;
  ObjectArray<WeatherProvider> providers{4, 4, Ownership::True};
  WeatherProvider* defaultProvider = nullptr;  // null while the module is not initialised
  StructArray<LocationAlias> aliases{16, 16};
  ObjectArray<WeatherLocation> locations{16, 16, Ownership::True};  // under locationsLock
  Mutex locationsLock{MutexType::RECURSIVE};
  FetchSettings* fetchSettings = nullptr;
  char cacheDirectory[1024] = "";  // response cache; empty: off
  int64_t cacheMaxAge = 0;         // seconds; stored data older than this is not served
  bool cacheWriteFailing = false;  // poller thread only: the last cache write failed
  int64_t lastCacheSweep = 0;      // poller thread only
  KvThread* poller = nullptr;
  Condition stopCondition{true, true};
};

// The one module instance. Configuration members are written only by WeatherInit before the
// poller starts and are read without locks afterwards.
extern WeatherModuleState g_weather;

// The record's init and shutdown functions.
bool WeatherInit(Config* config);

// The [Weather] section as configured, read through the key table (config_keys.cpp, which has
// the defaults and limits); WeatherInit builds the module state from it.
struct WeatherSettings {
  uint32_t pollInterval;  // seconds, at least 60
  int32_t forecastDays;   // 1 to 16
  bool enableEnsemble;
  uint32_t requestTimeout;  // seconds; 0 given means the default
  std::wstring apiKey;
  std::wstring ensembleModel;
  std::wstring provider;
  std::wstring userAgent;
  std::wstring openMeteoForecastUrl;  // empty: the provider's own
  std::wstring openMeteoEnsembleUrl;
  std::wstring metNoUrl;
  std::wstring brightSkyUrl;
  std::wstring caCertificate;
  uint64_t maxResponseSize;  // bytes
  std::wstring cacheDirectory;
  uint64_t cacheMaxAge;  // seconds
};

// One [Weather/Location/NAME] block.
struct LocationBlockSettings {
  std::wstring latitude;
  std::wstring longitude;
  std::wstring provider;  // empty: the default provider
};

// Checks [Weather] (unknown keys and sections, keys given twice, values that do not convert:
// warnings) and reads it. A location block's keys: false when Latitude or Longitude is missing.
void LoadWeatherConfig(const Config* config, WeatherSettings* settings);
bool ReadLocationBlockSettings(const ConfigEntry* block, LocationBlockSettings* settings);
const ConfigKeyRule* WeatherConfigKeys();  // the tables, for the README's check
const ConfigKeyRule* WeatherLocationKeys();
void WeatherShutdown();

// Adds (or replaces, by case-insensitive name) a named location. Initialisation only.
void AddLocationAlias(const wchar_t* name, double latitude, double longitude, WeatherProvider* provider);
// Finds the registry entry with the same provider and coordinates (four decimals) or creates
// one with this name. Never null. Any thread.
WeatherLocation* GetOrCreateLocation(const wchar_t* name, double latitude, double longitude, WeatherProvider* provider);
// Coordinates "lat, lon" make (or find) an ad-hoc location; otherwise an alias name; null when
// neither. Any thread.
WeatherLocation* ResolveLocation(const wchar_t* text);
// "lat, lon" with |lat| <= 90 and |lon| <= 180, blanks allowed around the numbers.
bool ParseCoordinates(const wchar_t* text, double* latitude, double* longitude);
// Provider by name, case-insensitive (ASCII); null when unknown.
WeatherProvider* FindProvider(const char* name);

// Poller thread body (poller.cpp).
void WeatherPollerThread();
// One refresh of one location: forecast, current snapshot, ensemble.
void UpdateLocation(WeatherLocation* location, const FetchSettings* settings, int forecastDays, bool ensembleEnabled);
