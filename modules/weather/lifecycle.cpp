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

// Module-wide state shared by WeatherInit, WeatherShutdown, the poller thread and the metric
// handlers; its location list is guarded by locationsLock.
WeatherModuleState g_weather;

namespace {

// Converts a wide configuration string to UTF-8, turning a failed conversion into an empty string
// and freeing the converted buffer.
std::string Utf8(const std::wstring& text) {
  char* utf8 = UTF8StringFromWideString(text.c_str());
  std::string result = utf8 != nullptr ? utf8 : "";
  free(utf8);
  return result;
}

void ApplyNumericSettings(const WeatherSettings& s) {
  g_weather.pollInterval = s.pollInterval;
  g_weather.forecastDays = s.forecastDays;
  g_weather.ensembleEnabled = s.enableEnsemble;
}

// The cache directory is cut to fit its fixed buffer; the write-failure flag and the last sweep
// time are cleared so that a new start does not inherit them.
void ApplyCacheSettings(const WeatherSettings& s) {
  ucs2_to_utf8(s.cacheDirectory.c_str(), -1, g_weather.cacheDirectory, sizeof(g_weather.cacheDirectory));
  g_weather.cacheMaxAge = static_cast<int64_t>(s.cacheMaxAge);
  g_weather.cacheWriteFailing = false;
  g_weather.lastCacheSweep = 0;
}

// Before the first cycle: every configured location answers from its stored responses at
// once, and the poller then asks only what it would have asked without the restart.
void RestoreConfiguredLocations() {
  // With the cache disabled, nothing is restored and locations have no data until the poller
  // fetches it.
  if (!ResponseCacheEnabled()) return;
  int64_t now = WeatherNow();
  PrepareResponseCache(now);
  LockGuard guard(g_weather.locationsLock);
  // Uses forecastDays and ensembleEnabled, so it must run after ApplyNumericSettings and before
  // the poller thread is created.
  for (WeatherLocation* location : g_weather.locations)
    RestoreFromResponseCache(location, g_weather.forecastDays, g_weather.ensembleEnabled, now);
}

// Requests go over https only: say so at start rather than with every failed fetch.
void WarnAboutPlainHttp(const WeatherSettings& s) {
  const std::pair<const wchar_t*, const std::wstring*> urls[] = {{L"OpenMeteoForecastURL", &s.openMeteoForecastUrl},
                                                                 {L"OpenMeteoEnsembleURL", &s.openMeteoEnsembleUrl},
                                                                 {L"MetNoURL", &s.metNoUrl},
                                                                 {L"BrightSkyURL", &s.brightSkyUrl}};
  for (const auto& url : urls) {
    if (kv_wcsnicmp(url.second->c_str(), L"http://", 7) == 0)
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"Weather/%s: https required, requests to %s will fail", url.first,
                      url.second->c_str());
  }
}

void CreateProviders(const WeatherSettings& s) {
  WarnAboutPlainHttp(s);
  // apiKey and model live until the function returns, while each URL string is a temporary whose
  // pointer is valid only during its constructor call.
  std::string apiKey = Utf8(s.apiKey), model = Utf8(s.ensembleModel);
  // The order in which providers are added is the order their names appear in LogValidProviders.
  g_weather.providers.add(new OpenMeteoProvider(apiKey.c_str(), model.c_str(), Utf8(s.openMeteoForecastUrl).c_str(),
                                                Utf8(s.openMeteoEnsembleUrl).c_str()));
  g_weather.providers.add(new MetNoProvider(Utf8(s.metNoUrl).c_str()));
  g_weather.providers.add(new BrightSkyProvider(Utf8(s.brightSkyUrl).c_str()));
}

// Follows an unknown provider name, at the same severity, on a line of its own: log watchers
// match the line before it as it stands.
void LogValidProviders(int severity) {
  std::string names;
  // Names are joined with ", " in registration order.
  for (const WeatherProvider* provider : g_weather.providers) {
    if (!names.empty()) names += ", ";
    names += provider->getName();
  }
  kvlog_write_tag(severity, L"weather", L"Valid weather providers: %hs", names.c_str());
}

// The place of a skipped location, on a line of its own after the warning that says why.
void LogSkippedValue(const ConfigEntry* entry, int index) {
  kvlog_write_tag(KVLOG_WARNING, L"weather", L"%s at line %d skipped", entry->getPath().c_str(),
                  entry->getValueLine(index));
}
void LogSkippedBlock(const ConfigEntry* block) {
  kvlog_write_tag(KVLOG_WARNING, L"weather", L"[%s] at line %d skipped", block->getPath().c_str(), block->getLine());
}

void ReadInlineLocations(const Config* config) {
  ConfigEntry* entry = config->getEntry(L"/Weather/Location");
  if (entry == nullptr) return;
  // Each value of the repeated Location key is one "name: lat, lon" entry; a bad entry is logged
  // and skipped without stopping the rest.
  for (int i = 0; i < entry->getValueCount(); i++) {
    const wchar_t* value = entry->getValue(i);
    wchar_t text[256];
    // Copied into a 256-character buffer so the colon can be overwritten; longer values are cut.
    wcslcpy(text, value, 256);
    wchar_t* colon = wcschr(text, L':');
    if (colon == nullptr) {
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"Ignoring malformed location \"%s\" (expected \"name: lat, lon\")",
                      text);
      LogSkippedValue(entry, i);
      continue;
    }
    *colon = 0;
    // Names longer than 63 characters are cut before trimming.
    wchar_t name[64];
    wcslcpy(name, text, 64);
    TrimW(name);
    double latitude, longitude;
    if (name[0] == 0 || !ParseCoordinates(colon + 1, &latitude, &longitude)) {
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"Ignoring location with invalid coordinates: %s", value);
      LogSkippedValue(entry, i);
      continue;
    }
    // Inline locations always use the default provider, which WeatherInit sets before calling
    // this.
    AddLocationAlias(name, latitude, longitude, g_weather.defaultProvider);
  }
}

void ReadLocationBlock(const ConfigEntry* block) {
  const wchar_t* name = block->getName();
  LocationBlockSettings settings;
  if (!ReadLocationBlockSettings(block, &settings)) {
    kvlog_write_tag(KVLOG_WARNING, L"weather", L"Location block %s has no Latitude/Longitude; ignored", name);
    LogSkippedBlock(block);
    return;
  }
  const wchar_t* latitudeText = settings.latitude.c_str();
  const wchar_t* longitudeText = settings.longitude.c_str();
  wchar_t coordinates[128];
  // Joins the two settings with a comma so that the same ParseCoordinates serves both blocks and
  // inline entries.
  kv_snwprintf(coordinates, 128, L"%s,%s", latitudeText, longitudeText);
  double latitude, longitude;
  if (!ParseCoordinates(coordinates, &latitude, &longitude)) {
    kvlog_write_tag(KVLOG_WARNING, L"weather", L"Location block %s has invalid coordinates (%s, %s); ignored", name,
                    latitudeText, longitudeText);
    LogSkippedBlock(block);
    return;
  }
  WeatherProvider* provider = g_weather.defaultProvider;
  const wchar_t* providerText = settings.provider.c_str();
  if (*providerText != 0) {
    // The provider name must fit this 16-byte buffer.
    char providerName[16];
    ucs2_to_utf8(providerText, -1, providerName, sizeof(providerName));
    provider = FindProvider(providerName);
    // An unknown provider skips the whole block instead of falling back to the default.
    if (provider == nullptr) {
      kvlog_write_tag(KVLOG_WARNING, L"weather", L"Unknown weather provider \"%s\" for location %s; ignored",
                      providerText, name);
      LogValidProviders(KVLOG_WARNING);
      LogSkippedBlock(block);
      return;
    }
  }
  AddLocationAlias(name, latitude, longitude, provider);
}

void ReadLocationBlocks(const Config* config) {
  ObjectArray<ConfigEntry>* blocks = config->getSubEntries(L"/Weather/Location", L"*");
  if (blocks == nullptr) return;
  for (ConfigEntry* block : *blocks) ReadLocationBlock(block);
  // The array returned by getSubEntries is deleted here by the caller.
  delete blocks;
}

void WarnAboutMetNoUserAgent() {
  // One warning is enough however many aliases use metno, so the loop stops at the first one.
  for (const LocationAlias& alias : g_weather.aliases) {
    if (strcmp(alias.provider->getName(), "metno") == 0) {
      kvlog_write_tag(KVLOG_WARNING, L"weather",
                      L"MET Norway requires an identifying User-Agent with contact information; set UserAgent in the "
                      L"[Weather] section or requests will be rejected");
      return;
    }
  }
}

FetchSettings* CreateFetchSettings(const WeatherSettings& s) {
  auto* settings = new FetchSettings();
  // Converts seconds to milliseconds: a timeout of 30 becomes 30000.
  settings->timeoutMs = static_cast<int32_t>(s.requestTimeout * 1000);
  ucs2_to_utf8(s.userAgent.c_str(), -1, settings->userAgent, sizeof(settings->userAgent));
  ucs2_to_utf8(s.caCertificate.c_str(), -1, settings->caFile, sizeof(settings->caFile));
  settings->maxResponseSize = static_cast<size_t>(s.maxResponseSize);
  return settings;
}

}  // namespace

bool WeatherInit(Config* config) {
  WeatherSettings settings;
  LoadWeatherConfig(config, &settings);
  if (!InitializeLibCURL()) {
    kvlog_write_tag(KVLOG_ERROR, L"weather", L"Cannot initialize libcurl");
    return false;
  }
  // Clears a stop signal left by an earlier WeatherShutdown so that a restarted poller does not
  // exit at once.
  g_weather.stopCondition.reset();
  ApplyNumericSettings(settings);
  CreateProviders(settings);

  const wchar_t* providerText = settings.provider.c_str();
  char providerName[16];
  ucs2_to_utf8(providerText, -1, providerName, sizeof(providerName));
  // Providers must exist before this lookup, and the default must be known before locations are
  // read, because inline entries and blocks without a Provider use it.
  g_weather.defaultProvider = FindProvider(providerName);
  if (g_weather.defaultProvider == nullptr) {
    kvlog_write_tag(KVLOG_ERROR, L"weather", L"Unknown weather provider \"%s\" configured as default", providerText);
    LogValidProviders(KVLOG_ERROR);
    // A failed start drops the providers created above; no locations have been read at this point.
    g_weather.providers.clear();
    return false;
  }

  ReadInlineLocations(config);
  ReadLocationBlocks(config);
  // Only a configured user agent can carry the contact that MET Norway asks for.
  if (config->getEntry(L"/Weather/UserAgent") == nullptr) WarnAboutMetNoUserAgent();

  // Fetch settings, cache settings and the restore are all in place before the poller thread is
  // created.
  g_weather.fetchSettings = CreateFetchSettings(settings);
  ApplyCacheSettings(settings);
  RestoreConfiguredLocations();
  g_weather.poller = ThreadCreateEx(WeatherPollerThread, g_defaultThreadStackSize);

  kvlog_write_tag(KVLOG_INFO, L"weather",
                  L"Weather subagent initialized (%d configured locations, default provider %hs, ensemble %s)",
                  g_weather.aliases.size(), g_weather.defaultProvider->getName(),
                  g_weather.ensembleEnabled ? L"enabled" : L"disabled");
  return true;
}

void WeatherShutdown() {
  // The stop signal is set and the poller joined before the fetch settings and locations are
  // freed, so nothing is torn down under a running poll.
  g_weather.stopCondition.set();
  if (g_weather.poller != nullptr) {
    ThreadJoin(g_weather.poller);
    g_weather.poller = nullptr;
  }
  delete g_weather.fetchSettings;
  g_weather.fetchSettings = nullptr;
  {
    // Locations are cleared under the registry lock because handlers such as the locations table
    // walk the list under it.
    LockGuard guard(g_weather.locationsLock);
    g_weather.locations.clear();
  }
  g_weather.aliases.clear();
  g_weather.cacheDirectory[0] = 0;
  g_weather.defaultProvider = nullptr;
  // Providers go last, after the locations and aliases that point at them.
  g_weather.providers.clear();
  kvlog_debug_tag(L"weather", 2, L"Weather subagent shutdown completed");
}
