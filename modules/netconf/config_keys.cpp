// The keys of the [NETCONF] section, checked at start so that a misspelt key is reported
// instead of silently keeping a default. A new key is one line here.
#include "netconf_module.h"

namespace {
const ConfigKeyRule kNetconfKeys[] = {
    {L"CacheExpirationTime", CK_VALUE, nullptr},
    {L"ConnectTimeout", CK_VALUE, nullptr},
    {L"RequestTimeout", CK_VALUE, nullptr},
    {L"SessionIdleTimeout", CK_VALUE, nullptr},
    {L"HostKeyPolicy", CK_VALUE, nullptr},
    {L"KnownHostsFile", CK_VALUE, nullptr},
    {L"HostKeyAlgorithms", CK_VALUE, nullptr},
    {L"KexAlgorithms", CK_VALUE, nullptr},
    {L"Ciphers", CK_VALUE, nullptr},
    {L"MACs", CK_VALUE, nullptr},
    {nullptr, 0, nullptr},
};
}  // namespace

void CheckNetconfConfig(const Config* config) {
  CheckConfigSection(*config, L"/NETCONF", kNetconfKeys, NETCONF_DEBUG_TAG);
}
