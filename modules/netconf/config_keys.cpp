// The keys of the [NETCONF] section: one table that checks the section (a misspelt key is
// reported instead of silently keeping a default) and reads it. A new key is one row here.
#include "host_key_policy.h"
#include "netconf_module.h"
#include "ssh_algorithms.h"

namespace {

const ConfigKeyRule kNetconfKeys[] = {
    KV_CONFIG_KEY(NetconfSettings, cacheExpirationTime, L"CacheExpirationTime", CK_VALUE, CT_LONG, L"600"),
    KV_CONFIG_KEY(NetconfSettings, connectTimeout, L"ConnectTimeout", CK_VALUE, CT_LONG, L"5000"),
    KV_CONFIG_KEY(NetconfSettings, requestTimeout, L"RequestTimeout", CK_VALUE, CT_LONG, L"60000"),
    KV_CONFIG_KEY(NetconfSettings, sessionIdleTimeout, L"SessionIdleTimeout", CK_VALUE, CT_LONG, L"300"),
    KV_CONFIG_KEY(NetconfSettings, hostKeyPolicy, L"HostKeyPolicy", CK_VALUE, CT_TEXT, L"none"),
    KV_CONFIG_KEY(NetconfSettings, knownHostsFile, L"KnownHostsFile", CK_VALUE, CT_TEXT, nullptr),
    // OpenSSH list syntax; empty: libssh's own lists (ssh_algorithms.h resolves them).
    KV_CONFIG_KEY(NetconfSettings, hostKeyAlgorithms, L"HostKeyAlgorithms", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(NetconfSettings, kexAlgorithms, L"KexAlgorithms", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(NetconfSettings, ciphers, L"Ciphers", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(NetconfSettings, macs, L"MACs", CK_VALUE, CT_TEXT, nullptr),
    {},
};

NetconfSettings DefaultSettings() {
  NetconfSettings settings;
  ConfigTemplatesFor(kNetconfKeys, &settings);
  return settings;
}

}  // namespace

NetconfSettings g_netconf = DefaultSettings();

const ConfigKeyRule* NetconfConfigKeys() { return kNetconfKeys; }

bool LoadNetconfConfig(const Config* config) {
  CheckConfigSection(*config, L"/NETCONF", kNetconfKeys, NETCONF_DEBUG_TAG);
  // A value that does not convert stops the module (parseTemplate logs the key, line and value).
  std::vector<ConfigTemplate> entries = ConfigTemplatesFor(kNetconfKeys, &g_netconf);
  if (!config->parseTemplate(L"NETCONF", entries.data())) return false;
  if (!LoadHostKeyPolicy(g_netconf.hostKeyPolicy.c_str(), g_netconf.knownHostsFile.c_str())) return false;
  const wchar_t* const algorithmLists[SSH_ALGO_KIND_COUNT] = {
      g_netconf.hostKeyAlgorithms.c_str(), g_netconf.kexAlgorithms.c_str(), g_netconf.ciphers.c_str(),
      g_netconf.macs.c_str()};
  return LoadSshAlgorithms(*config, algorithmLists);
}
