// The session pool: open sessions kept per device, port and login and handed to one caller at
// a time; the housekeeper closes idle and broken ones. Any agent thread may call these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kavori.h>
#include <kv_agent.h>

#include "key_pair.h"

class NETCONFSession;

// Session pool (session_pool.cpp). AcquireSession returns a connected session reserved for the
// caller, or null, and then, when `failure` is given, why ("authentication as admin failed
// (...)"); every session obtained goes back through ReleaseSession exactly once. A failing
// device is logged once per change of the reason (connection_state.h).
NETCONFSession* AcquireSession(const InetAddress& address, uint16_t port, const wchar_t* login, const wchar_t* password,
                               const std::shared_ptr<KeyPair>& key, std::wstring* failure = nullptr);
void ReleaseSession(NETCONFSession* session, bool invalidate);
void InitializeSessionPool();
void ShutdownSessionPool();
// One housekeeping pass (idle and broken sessions, then the document cache); the housekeeper
// thread runs it every 30 seconds.
void HousekeeperPass();
int GetSessionPoolSize();
// Sessions in the pool that no caller holds now.
int GetIdleSessionCount();
