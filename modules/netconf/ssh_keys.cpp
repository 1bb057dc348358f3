// SSH keys held by the management server: fetched with command 427 over the server's session
// and cached per server and key id. While the server cannot be reached the last key obtained
// stays in use.
#include <cinttypes>

#include "netconf_module.h"
#include "ssh_keys.h"

namespace {

constexpr uint32_t KEY_REQUEST_TIMEOUT_MS = 5000;
constexpr int64_t KEY_LIFETIME = 300;
constexpr int64_t KEY_GRACE_PERIOD = 60;

struct KeyCacheEntry {
  std::shared_ptr<KeyPair> key;
  int64_t expirationTime;
};

Mutex s_keyCacheLock;
StringObjectMap<KeyCacheEntry> s_keyCache(true);

const wchar_t* CachedKeyState(const std::shared_ptr<KeyPair>& key) {
  return key != nullptr ? L"using cached key" : L"key not available";
}

// Sends the key request through `session`, or when that fails, through the other session of
// the same server the agent knows. The reply (or null) goes to *response.
bool RequestKeyFromServer(ServerSession* session, uint32_t keyId, KVCPMessage** response) {
  if (RequestKey(session, keyId, response)) return true;
  if (session->getServerId() == 0) return false;
  std::shared_ptr<ServerSession> other = AgentFindServerSession(session->getServerId());
  if (other == nullptr || other.get() == session) return false;
  return RequestKey(other.get(), keyId, response);
}

// The cached key, if any, goes to *key; true when it is still fresh. A stale key stays in use
// by others for a grace minute while this caller asks the server.
bool FindCachedKey(const wchar_t* cacheKey, std::shared_ptr<KeyPair>* key) {
  LockGuard guard(s_keyCacheLock);
  KeyCacheEntry* entry = s_keyCache.get(cacheKey);
  if (entry == nullptr) return false;
  *key = entry->key;
  if (entry->expirationTime > NetconfNow()) return true;
  entry->expirationTime = NetconfNow() + KEY_GRACE_PERIOD;
  return false;
}

}  // namespace

bool RequestKey(ServerSession* session, uint32_t keyId, KVCPMessage** response) {
  *response = nullptr;
  KVCPMessage request(CMD_GET_SSH_KEY, session->generateRequestId(), session->getProtocolVersion());
  request.setField(VID_SSH_KEY_ID, keyId);
  if (!session->sendMessage(&request)) return false;
  *response = session->waitForMessage(CMD_REQUEST_COMPLETED, request.getId(), KEY_REQUEST_TIMEOUT_MS);
  return true;
}

std::shared_ptr<KeyPair> GetSshKey(ServerSession* session, uint32_t keyId) {
  std::shared_ptr<KeyPair> result;
  if (keyId == 0 || session == nullptr) return result;

  wchar_t cacheKey[64];
  kv_snwprintf(cacheKey, 64, L"%016I64X_%u", session->getServerId(), keyId);
  if (FindCachedKey(cacheKey, &result)) return result;

  kvlog_debug_tag(NETCONF_DEBUG_TAG, 9, L"GetSshKey(%u): request key from server", keyId);
  KVCPMessage* response = nullptr;
  RequestKeyFromServer(session, keyId, &response);
  if (response == nullptr) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 4, L"GetSshKey(%u): server is not reachable (%s)", keyId,
                    CachedKeyState(result));
    return result;
  }

  uint32_t rcc = response->getFieldAsUInt32(VID_RCC);
  if (rcc == RCC_INVALID_SSH_KEY_ID) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 4, L"GetSshKey(%u): key does not exist on server", keyId);
    result.reset();
    LockGuard guard(s_keyCacheLock);
    s_keyCache.remove(cacheKey);
  } else if (rcc != 0) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 4, L"GetSshKey(%u): failed to load key (RCC = %u, %s)", keyId, rcc,
                    CachedKeyState(result));
  } else {
    result = std::make_shared<KeyPair>(response->getFieldAsMBString(VID_PRIVATE_KEY),
                                       response->getFieldAsMBString(VID_PUBLIC_KEY));
    LockGuard guard(s_keyCacheLock);
    s_keyCache.set(cacheKey, new KeyCacheEntry{result, NetconfNow() + KEY_LIFETIME});
  }
  delete response;
  return result;
}

void ClearSshKeyCache() {
  LockGuard guard(s_keyCacheLock);
  s_keyCache.clear();
}
