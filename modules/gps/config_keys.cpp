// The keys of the [GPS] section: one table that checks the section (a misspelt key, or a Device
// given twice, is reported instead of silently doing something else) and reads it into g_gps.
// A new key is one row here.
#include "gps_module.h"

namespace {
const ConfigKeyRule kGpsKeys[] = {
    {L"Device", CK_VALUE | CK_REQUIRED, nullptr, CT_STRING, nullptr, KV_CONFIG_FIELD(GpsModuleState, serialConfig),
     GPS_CONFIG_LENGTH},
    KV_CONFIG_KEY(GpsModuleState, uere, L"UERE", CK_VALUE, CT_INT32, L"32"),
    {},
};
}  // namespace

const ConfigKeyRule* GpsConfigKeys() { return kGpsKeys; }

bool LoadGpsConfig(const Config* config) { return LoadConfigSection(*config, L"/GPS", kGpsKeys, &g_gps, GPS_LOG_TAG); }
