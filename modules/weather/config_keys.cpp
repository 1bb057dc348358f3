// The keys of the [Weather] section and its location blocks: one table each that checks the
// section (a misspelt key or section is reported instead of silently doing nothing) and reads
// it. A new key is one row here.
#include <climits>

#include "kv_agent.h"
#include "weather_module.h"

namespace {

using S = WeatherSettings;
using Block = LocationBlockSettings;

const ConfigKeyRule kLocationKeys[] = {
    KV_CONFIG_KEY(Block, latitude, L"Latitude", CK_VALUE | CK_REQUIRED, CT_TEXT, nullptr),
    KV_CONFIG_KEY(Block, longitude, L"Longitude", CK_VALUE | CK_REQUIRED, CT_TEXT, nullptr),
    KV_CONFIG_KEY(Block, provider, L"Provider", CK_VALUE, CT_TEXT, nullptr),
    {},
};

// The largest timeout whose milliseconds still fit the 32-bit setting; a stored age of 100
// years keeps the age comparison in range.
constexpr int64_t MAX_REQUEST_TIMEOUT = INT32_MAX / 1000;
constexpr int64_t MAX_CACHE_MAX_AGE = 100LL * 365 * 24 * 3600;

const ConfigKeyRule kWeatherKeys[] = {
    KV_CONFIG_KEY_LIMITS(S, pollInterval, L"PollInterval", CK_VALUE, CT_UINT32, L"900", 60, UINT32_MAX),
    KV_CONFIG_KEY_LIMITS(S, forecastDays, L"ForecastDays", CK_VALUE, CT_INT32, L"2", 1, 16),
    KV_CONFIG_KEY(S, enableEnsemble, L"EnableEnsemble", CK_VALUE, CT_BOOLEAN, L"no"),
    // Also bounds how long shutdown waits for the poller, so 0 (which libcurl would take as
    // "no limit") falls back to the default.
    KV_CONFIG_KEY_LIMITS(S, requestTimeout, L"RequestTimeout", CK_VALUE | CK_ZERO_IS_DEFAULT, CT_UINT32, L"30", 0,
                         MAX_REQUEST_TIMEOUT),
    KV_CONFIG_KEY(S, apiKey, L"ApiKey", CK_SECRET, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, ensembleModel, L"EnsembleModel", CK_VALUE, CT_TEXT, L"icon_seamless"),
    KV_CONFIG_KEY(S, provider, L"Provider", CK_VALUE, CT_TEXT, L"openmeteo"),
    KV_CONFIG_KEY(S, userAgent, L"UserAgent", CK_VALUE, CT_TEXT, L"Kavori Agent/" KV_AGENT_VERSION_STRING),
    {L"Location", CK_LIST | CK_SECTIONS, kLocationKeys},  // "Name: lat, lon" values and [Weather/Location/NAME]
    KV_CONFIG_KEY(S, openMeteoForecastUrl, L"OpenMeteoForecastURL", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, openMeteoEnsembleUrl, L"OpenMeteoEnsembleURL", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, metNoUrl, L"MetNoURL", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, brightSkyUrl, L"BrightSkyURL", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, caCertificate, L"CACertificate", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, maxResponseSize, L"MaxResponseSize", CK_VALUE | CK_ZERO_IS_DEFAULT, CT_UINT64, L"16777216"),
    KV_CONFIG_KEY(S, cacheDirectory, L"CacheDirectory", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY_LIMITS(S, cacheMaxAge, L"CacheMaxAge", CK_VALUE | CK_ZERO_IS_DEFAULT, CT_UINT64, L"172800", 0,
                         MAX_CACHE_MAX_AGE),
    {},
};

}  // namespace

const ConfigKeyRule* WeatherConfigKeys() { return kWeatherKeys; }
const ConfigKeyRule* WeatherLocationKeys() { return kLocationKeys; }

void LoadWeatherConfig(const Config* config, WeatherSettings* settings) {
  LoadConfigSection(*config, L"/Weather", kWeatherKeys, settings, L"weather");
}

bool ReadLocationBlockSettings(const ConfigEntry* block, LocationBlockSettings* settings) {
  return ReadConfigKeys(block, kLocationKeys, settings, L"weather");
}
