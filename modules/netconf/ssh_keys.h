// SSH key pairs held by the management server, fetched with command 427 and cached.
#pragma once

#include <cstdint>
#include <memory>

#include <kavori.h>
#include <kv_agent.h>

#include "key_pair.h"

// SSH keys held by the management server (ssh_keys.cpp).
std::shared_ptr<KeyPair> GetSshKey(ServerSession* session, uint32_t keyId);
bool RequestKey(ServerSession* session, uint32_t keyId, KVCPMessage** response);
void ClearSshKeyCache();  // drops every cached key (module shutdown, tests)
