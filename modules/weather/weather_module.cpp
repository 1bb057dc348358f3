// Lifecycle and configuration of the weather module.
#include "weather_module.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "fetch.h"
#include "kv_agent.h"
#include "response_cache.h"
#include "weather_clock.h"

WeatherModuleState g_weather;

namespace {

constexpr uint32_t DEFAULT_REQUEST_TIMEOUT = 30;  // seconds
// Largest timeout whose milliseconds still fit the 32-bit setting.
constexpr uint32_t MAX_REQUEST_TIMEOUT = INT32_MAX / 1000;
// 100 years in seconds, 3153600000, comfortably inside int64_t.
constexpr uint64_t MAX_CACHE_MAX_AGE = 100ULL * 365 * 24 * 3600;

// A configured text in UTF-8, cut to the buffer (size in bytes, terminator included).
void GetUtf8Value(const Config* config, const wchar_t* path, const wchar_t* defaultValue, char* buffer, size_t size) {
  const wchar_t* value = config->getValue(path, defaultValue);
  // A null value is written as an empty text, so the buffer always holds a terminated string.
  ucs2_to_utf8(value != nullptr ? value : L"", -1, buffer, size);
}

// Provider constructor arguments, gathered on the stack by ReadServiceSettings and handed to
// CreateProviders; an empty URL is passed on as it is.
struct ServiceSettings {
  char apiKey[128];
  char ensembleModel[64];
  char openMeteoForecastUrl[WEATHER_BASE_URL_SIZE];
  char openMeteoEnsembleUrl[WEATHER_BASE_URL_SIZE];
  char metNoUrl[WEATHER_BASE_URL_SIZE];
  char brightSkyUrl[WEATHER_BASE_URL_SIZE];
};

void ReadNumericSettings(const Config* config) {
  g_weather.pollInterval = config->getValueAsUInt(L"/Weather/PollInterval", 900);
  // Anything below 61 becomes 60: 30 gives 60, 61 stays 61.
  if (g_weather.pollInterval < 61) g_weather.pollInterval = 60;
  int days = config->getValueAsInt(L"/Weather/ForecastDays", 2);
  // Clamped to 1 to 16: 0 gives 1, 20 gives 16.
  g_weather.forecastDays = days < 1 ? 1 : (days > 16 ? 16 : days);
  g_weather.ensembleEnabled = config->getValueAsBoolean(L"/Weather/EnableEnsemble", false);
}

void ReadCacheSettings(const Config* config) {
  GetUtf8Value(config, L"/Weather/CacheDirectory", L"", g_weather.cacheDirectory, sizeof(g_weather.cacheDirectory));
  // 0 falls back to the default like RequestTimeout; the cap keeps the age comparison in range.
  uint64_t maxAge = config->getValueAsUInt64(L"/Weather/CacheMaxAge", WEATHER_DEFAULT_CACHE_MAX_AGE);
  if (maxAge == 0) maxAge = WEATHER_DEFAULT_CACHE_MAX_AGE;
  g_weather.cacheMaxAge = static_cast<int64_t>(maxAge > MAX_CACHE_MAX_AGE ? MAX_CACHE_MAX_AGE : maxAge);
  // Reset on every init so state from an earlier run does not carry over.
  g_weather.cacheWriteFailing = false;
  g_weather.lastCacheSweep = 0;
}

// Before the first cycle: every configured location answers from its stored responses at
// once, and the poller then asks only what it would have asked without the restart.
void RestoreConfiguredLocations() {
  // With the cache off there is nothing to restore.
  if (!ResponseCacheEnabled()) return;
  int64_t now = WeatherNow();
  PrepareResponseCache(now);
  // The lock is held over the whole loop; every location is judged against the same `now`.
  LockGuard guard(g_weather.locationsLock);
  for (WeatherLocation* location : g_weather.locations)
    RestoreFromResponseCache(location, g_weather.forecastDays, g_weather.ensembleEnabled, now);
}

// RequestTimeout also bounds how long shutdown waits for the poller, so 0 (which libcurl
// would take as "no limit") falls back to the default; huge values are capped so that the
// milliseconds cannot overflow.
int32_t ReadRequestTimeoutMs(const Config* config) {
  uint32_t seconds = config->getValueAsUInt(L"/Weather/RequestTimeout", DEFAULT_REQUEST_TIMEOUT);
  if (seconds == 0) seconds = DEFAULT_REQUEST_TIMEOUT;
  if (seconds > MAX_REQUEST_TIMEOUT) seconds = MAX_REQUEST_TIMEOUT;
  // 0 becomes 30 and then 30000 ms; the cap of 2147483 s gives 2147483000 ms, just under
  // INT32_MAX.
  return static_cast<int32_t>(seconds * 1000);
}

// Requests go over https only: say so at start rather than with every failed fetch.
void WarnAboutPlainHttp(const Config* config) {
  static const wchar_t* const keys[] = {L"/Weather/OpenMeteoForecastURL", L"/Weather/OpenMeteoEnsembleURL",
                                        L"/Weather/MetNoURL", L"/Weather/BrightSkyURL"};
  for (const wchar_t* key : keys) {
    const wchar_t* url = config->getValue(key, L"");
    if (kv_wcsnicmp(url, L"http://", 7) == 0)
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"%s: https required, requests to %s will fail", key + 1, url);
  }
}

void ReadServiceSettings(const Config* config, ServiceSettings* s) {
  WarnAboutPlainHttp(config);
  GetUtf8Value(config, L"/Weather/ApiKey", L"", s->apiKey, sizeof(s->apiKey));
  GetUtf8Value(config, L"/Weather/EnsembleModel", L"icon_seamless", s->ensembleModel, sizeof(s->ensembleModel));
  GetUtf8Value(config, L"/Weather/OpenMeteoForecastURL", L"", s->openMeteoForecastUrl, sizeof(s->openMeteoForecastUrl));
  GetUtf8Value(config, L"/Weather/OpenMeteoEnsembleURL", L"", s->openMeteoEnsembleUrl, sizeof(s->openMeteoEnsembleUrl));
  GetUtf8Value(config, L"/Weather/MetNoURL", L"", s->metNoUrl, sizeof(s->metNoUrl));
  GetUtf8Value(config, L"/Weather/BrightSkyURL", L"", s->brightSkyUrl, sizeof(s->brightSkyUrl));
}

// The providers array owns these objects, and FindProvider and LogValidProviders see them in this
// order.
void CreateProviders(const ServiceSettings& s) {
  g_weather.providers.add(
      new OpenMeteoProvider(s.apiKey, s.ensembleModel, s.openMeteoForecastUrl, s.openMeteoEnsembleUrl));
  g_weather.providers.add(new MetNoProvider(s.metNoUrl));
  g_weather.providers.add(new BrightSkyProvider(s.brightSkyUrl));
}

// Follows an unknown provider name, at the same severity, on a line of its own: log watchers
// match the line before it as it stands.
void LogValidProviders(int severity) {
  // Three providers named A, B and C give "A, B, C".
  std::string names;
  for (const WeatherProvider* provider : g_weather.providers) {
    if (!names.empty()) names += ", ";
    names += provider->getName();
  }
  kvlog_write_tag(severity, L"weather", L"Valid weather providers: %hs", names.c_str());
}

void ReadInlineLocations(const Config* config) {
  ConfigEntry* entry = config->getEntry(L"/Weather/Location");
  if (entry == nullptr) return;
  for (int i = 0; i < entry->getValueCount(); i++) {
    const wchar_t* value = entry->getValue(i);
    wchar_t text[256];
    // The value is copied because the colon is overwritten below; text longer than 255 characters
    // is cut.
    wcslcpy(text, value, 256);
    wchar_t* colon = wcschr(text, L':');
    if (colon == nullptr) {
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"Ignoring malformed location \"%s\" (expected \"name: lat, lon\")",
                      text);
      continue;
    }
    *colon = 0;
    wchar_t name[64];
    // A name longer than 63 characters is cut to fit the alias's name field.
    wcslcpy(name, text, 64);
    TrimW(name);
    double latitude, longitude;
    // The warning shows the original value, since `text` has been split at the colon.
    if (name[0] == 0 || !ParseCoordinates(colon + 1, &latitude, &longitude)) {
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"Ignoring location with invalid coordinates: %s", value);
      continue;
    }
    // Inline entries always take the default provider. AddLocationAlias replaces a name it already
    // knows, so a later entry or a block of the same name wins.
    AddLocationAlias(name, latitude, longitude, g_weather.defaultProvider);
  }
}

void ReadLocationBlock(const ConfigEntry* block) {
  const wchar_t* name = block->getName();
  const wchar_t* latitudeText = block->getSubEntryValue(L"Latitude", 0, nullptr);
  const wchar_t* longitudeText = block->getSubEntryValue(L"Longitude", 0, nullptr);
  if (latitudeText == nullptr || longitudeText == nullptr) {
    kvlog_write_tag(KVLOG_WARNING, L"weather", L"Location block %s has no Latitude/Longitude; ignored", name);
    return;
  }
  wchar_t coordinates[128];
  // Joined as "lat,lon" so that ParseCoordinates also checks the ranges; overlong values are cut
  // at 127 characters.
  kv_snwprintf(coordinates, 128, L"%s,%s", latitudeText, longitudeText);
  double latitude, longitude;
  if (!ParseCoordinates(coordinates, &latitude, &longitude)) {
    kvlog_write_tag(KVLOG_WARNING, L"weather", L"Location block %s has invalid coordinates (%s, %s); ignored", name,
                    latitudeText, longitudeText);
    return;
  }
  WeatherProvider* provider = g_weather.defaultProvider;
  const wchar_t* providerText = block->getSubEntryValue(L"Provider", 0, nullptr);
  if (providerText != nullptr) {
    char providerName[16];
    ucs2_to_utf8(providerText, -1, providerName, sizeof(providerName));
    provider = FindProvider(providerName);
    // An unknown provider drops the whole block instead of falling back to the default.
    if (provider == nullptr) {
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"Unknown weather provider \"%s\" for location %s; ignored",
                      providerText, name);
      LogValidProviders(KVLOG_WARNING);
      return;
    }
  }
  AddLocationAlias(name, latitude, longitude, provider);
}

void ReadLocationBlocks(const Config* config) {
  // "*" selects every named block under /Weather/Location; the returned array is deleted after the
  // loop.
  ObjectArray<ConfigEntry>* blocks = config->getSubEntries(L"/Weather/Location", L"*");
  if (blocks == nullptr) return;
  for (ConfigEntry* block : *blocks) ReadLocationBlock(block);
  delete blocks;
}

void WarnAboutMetNoUserAgent() {
  // Only configured aliases are checked, once at init, and a single warning is written however
  // many use that provider.
  for (const LocationAlias& alias : g_weather.aliases) {
    if (strcmp(alias.provider->getName(), "metno") == 0) {
      kvlog_write_tag(KVLOG_WARNING, L"weather",
                      L"MET Norway requires an identifying User-Agent with contact information; set UserAgent in the "
                      L"[Weather] section or requests will be rejected");
      return;
    }
  }
}

FetchSettings* CreateFetchSettings(const Config* config, const wchar_t* userAgent) {
  // Owned through g_weather.fetchSettings and deleted in WeatherShutdown.
  auto* settings = new FetchSettings();
  settings->timeoutMs = ReadRequestTimeoutMs(config);
  if (userAgent != nullptr)
    ucs2_to_utf8(userAgent, -1, settings->userAgent, sizeof(settings->userAgent));
  else
    strlcpy(settings->userAgent, "Kavori Agent/" KV_AGENT_VERSION_STRING_A, sizeof(settings->userAgent));
  GetUtf8Value(config, L"/Weather/CACertificate", L"", settings->caFile, sizeof(settings->caFile));
  uint64_t limit = config->getValueAsUInt64(L"/Weather/MaxResponseSize", WEATHER_DEFAULT_MAX_RESPONSE);
  // 0 falls back to the default, as RequestTimeout does.
  settings->maxResponseSize = limit > 0 ? static_cast<size_t>(limit) : WEATHER_DEFAULT_MAX_RESPONSE;
  return settings;
}

}  // namespace

bool WeatherInit(Config* config) {
  CheckWeatherConfig(config);
  if (!InitializeLibCURL()) {
    kvlog_write_tag(KVLOG_ERROR, L"weather", L"Cannot initialize libcurl");
    return false;
  }
  // The condition is cleared so that a poller started after an earlier shutdown does not see the
  // old stop signal and end at once.
  g_weather.stopCondition.reset();
  ReadNumericSettings(config);
  ServiceSettings services;
  ReadServiceSettings(config, &services);
  // The providers must exist before the default provider and the location blocks are looked up by
  // name.
  CreateProviders(services);

  const wchar_t* providerText = config->getValue(L"/Weather/Provider", L"openmeteo");
  char providerName[16];
  ucs2_to_utf8(providerText, -1, providerName, sizeof(providerName));
  g_weather.defaultProvider = FindProvider(providerName);
  if (g_weather.defaultProvider == nullptr) {
    kvlog_write_tag(KVLOG_ERROR, L"weather", L"Unknown weather provider \"%s\" configured as default", providerText);
    LogValidProviders(KVLOG_ERROR);
    // The providers are dropped on failure so that a later init does not add a second set.
    g_weather.providers.clear();
    return false;
  }

  const wchar_t* userAgent = config->getValue(L"/Weather/UserAgent", nullptr);
  ReadInlineLocations(config);
  ReadLocationBlocks(config);
  // The warning runs only after both kinds of location have been read, since it looks at the
  // aliases.
  if (userAgent == nullptr) WarnAboutMetNoUserAgent();

  g_weather.fetchSettings = CreateFetchSettings(config, userAgent);
  ReadCacheSettings(config);
  RestoreConfiguredLocations();
  // The poller starts last, because it reads the configuration members without locks once it runs.
  g_weather.poller = ThreadCreateEx(WeatherPollerThread, g_defaultThreadStackSize);

  kvlog_write_tag(KVLOG_INFO, L"weather",
                  L"Weather subagent initialized (%d configured locations, default provider %hs, ensemble %s)",
                  g_weather.aliases.size(), g_weather.defaultProvider->getName(),
                  g_weather.ensembleEnabled ? L"enabled" : L"disabled");
  return true;
}

void WeatherShutdown() {
  // The stop is signalled before the join so a waiting poller wakes; a fetch already running is
  // bounded by RequestTimeout.
  g_weather.stopCondition.set();
  if (g_weather.poller != nullptr) {
    ThreadJoin(g_weather.poller);
    g_weather.poller = nullptr;
  }
  // Freed only after the join, because the poller uses these settings.
  delete g_weather.fetchSettings;
  g_weather.fetchSettings = nullptr;
  {
    LockGuard guard(g_weather.locationsLock);
    // Clearing deletes the owned locations; the lock keeps this apart from threads that resolve
    // locations.
    g_weather.locations.clear();
  }
  g_weather.aliases.clear();
  // An empty directory turns the response cache off.
  g_weather.cacheDirectory[0] = 0;
  g_weather.defaultProvider = nullptr;
  // Providers go last because aliases and locations still hold pointers to them.
  g_weather.providers.clear();
  kvlog_debug_tag(L"weather", 2, L"Weather subagent shutdown completed");
}
