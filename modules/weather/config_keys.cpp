// The keys of the [Weather] section, checked at start so that a misspelt key or section is
// reported instead of silently doing nothing. A new key is one line here.
#include "weather_module.h"

namespace {

const ConfigKeyRule kLocationKeys[] = {
    {L"Latitude", CK_VALUE, nullptr},
    {L"Longitude", CK_VALUE, nullptr},
    {L"Provider", CK_VALUE, nullptr},
    {nullptr, 0, nullptr},
};

const ConfigKeyRule kWeatherKeys[] = {
    {L"PollInterval", CK_VALUE, nullptr},
    {L"ForecastDays", CK_VALUE, nullptr},
    {L"EnableEnsemble", CK_VALUE, nullptr},
    {L"RequestTimeout", CK_VALUE, nullptr},
    {L"ApiKey", CK_SECRET, nullptr},
    {L"EnsembleModel", CK_VALUE, nullptr},
    {L"Provider", CK_VALUE, nullptr},
    {L"UserAgent", CK_VALUE, nullptr},
    {L"Location", CK_LIST | CK_SECTIONS, kLocationKeys},  // "Name: lat, lon" values and [Weather/Location/NAME]
    {L"OpenMeteoForecastURL", CK_VALUE, nullptr},
    {L"OpenMeteoEnsembleURL", CK_VALUE, nullptr},
    {L"MetNoURL", CK_VALUE, nullptr},
    {L"BrightSkyURL", CK_VALUE, nullptr},
    {L"CACertificate", CK_VALUE, nullptr},
    {L"MaxResponseSize", CK_VALUE, nullptr},
    {L"CacheDirectory", CK_VALUE, nullptr},
    {L"CacheMaxAge", CK_VALUE, nullptr},
    {nullptr, 0, nullptr},
};

}  // namespace

void CheckWeatherConfig(const Config* config) { CheckConfigSection(*config, L"/Weather", kWeatherKeys, L"weather"); }
