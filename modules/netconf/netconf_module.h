// Module-wide state of the netconf module: the log tag, the configuration and the clock. The
// session pool, SSH keys, handlers, commands and the document cache have headers of their own.
// Every function here may be called from any agent thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kavori.h>
#include <kv_agent.h>

#include <kv_protocol.h>

#include "key_pair.h"

#define NETCONF_DEBUG_TAG L"netconf"

// Configuration, read once at initialisation (section "NETCONF") and read-only afterwards; the
// defaults are those of the key table (config_keys.cpp).
struct NetconfSettings {
  uint32_t cacheExpirationTime;  // seconds
  uint32_t connectTimeout;       // milliseconds
  uint32_t requestTimeout;       // milliseconds
  uint32_t sessionIdleTimeout;   // seconds
  std::wstring hostKeyPolicy;    // none, accept-new or strict (host_key_policy.h)
  std::wstring knownHostsFile;
  std::wstring hostKeyAlgorithms;  // OpenSSH list syntax (ssh_algorithms.h); empty: libssh's
  std::wstring kexAlgorithms;
  std::wstring ciphers;
  std::wstring macs;
};
extern NetconfSettings g_netconf;

// Time in seconds used for session activity, key expiry and document ages. Tests replace the
// source to move time without waiting; null restores the system clock.
using NetconfTimeSource = int64_t (*)();
int64_t NetconfNow();
void SetNetconfTimeSource(NetconfTimeSource source);

// Checks the [NETCONF] section (unknown keys, keys given twice: warnings) and reads it into
// g_netconf with Config::parseTemplate, then the host key policy. False when a value does not
// convert, or the host key policy or an algorithm list cannot be used: the module does not load
// (config_keys.cpp).
bool LoadNetconfConfig(const Config* config);
const ConfigKeyRule* NetconfConfigKeys();  // the table, for the README's check
