// The keys of the [GPS] section, checked at start so that a misspelt key, or a Device given
// twice, is reported instead of silently doing something else. A new key is one line here.
#include "gps_state.h"

namespace {
const ConfigKeyRule kGpsKeys[] = {
    {L"Device", CK_VALUE, nullptr},
    {L"UERE", CK_VALUE, nullptr},
    {nullptr, 0, nullptr},
};
}  // namespace

void CheckGpsConfig(const Config* config) { CheckConfigSection(*config, L"/GPS", kGpsKeys, GPS_LOG_TAG); }
