// Module-wide state of the netconf module: the log tag, the configuration and the clock. The
// session pool, SSH keys, handlers, commands and the document cache have headers of their own.
// Every function here may be called from any agent thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include <kavori.h>
#include <kv_agent.h>

#include <kv_protocol.h>

#include "key_pair.h"

#define NETCONF_DEBUG_TAG L"netconf"

// Configuration, read once at initialisation (section "NETCONF") and read-only afterwards.
extern uint32_t g_cacheExpirationTime;  // seconds
extern uint32_t g_connectTimeout;       // milliseconds
extern uint32_t g_requestTimeout;       // milliseconds
extern uint32_t g_sessionIdleTimeout;   // seconds

// Time in seconds used for session activity, key expiry and document ages. Tests replace the
// source to move time without waiting; null restores the system clock.
using NetconfTimeSource = int64_t (*)();
int64_t NetconfNow();
void SetNetconfTimeSource(NetconfTimeSource source);
