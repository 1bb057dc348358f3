// The document cache: entries by key, their update from replies, and the expiry pass.
#include "document_cache.h"

#include <cstring>

#include <netconf.h>

#include "netconf_module.h"

namespace {

using DocumentReference = std::shared_ptr<CachedDocument>;

Mutex s_cacheLock;
StringObjectMap<DocumentReference> s_cache(true);

}  // namespace

uint32_t CachedDocument::update(const char* reply, size_t size) {
  NETCONF_Response response;
  if (!response.parse(reply, size)) return RCC_NETCONF_NO_DATA;
  if (!response.isSuccess()) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"CachedDocument::update: device returned error (%s)",
                    response.getErrorText().cstr());
    return RCC_NETCONF_REQUEST_FAILED;
  }
  pugi::xml_node data = response.getData();
  if (!data) return RCC_NETCONF_NO_DATA;
  document.reset();
  // Only here is the old document dropped, after the parse, the success check and the data check
  // have all passed. The device's data children are copied under a new root named "data".
  pugi::xml_node root = document.append_child("data");
  for (pugi::xml_node child = data.first_child(); child; child = child.next_sibling()) root.append_copy(child);
  timestamp = NetconfNow();
  // bytes holds the size of the raw reply, not the size of the copied tree, which is why the cache
  // total is only rough.
  bytes.store(size, std::memory_order_relaxed);
  return RCC_SUCCESS;
}

String DocumentCacheKey(const wchar_t* address, uint16_t port, const wchar_t* login, int datastore, int filterType,
                        const char* filter) {
  uint8_t digest[SHA1_DIGEST_SIZE];
  const char* text = filter != nullptr ? filter : "";
  CalculateSHA1Hash(text, strlen(text), digest);
  char hex[SHA1_DIGEST_SIZE * 2 + 1];
  BinToStrExA(digest, SHA1_DIGEST_SIZE, hex);
  // No length limit: a cut key would let long logins drop the datastore, filter type and
  // digest, and different documents would share one entry.
  StringBuffer key;
  key.appendFormattedString(L"%s:%u/%s/%d/%d/%hs", address, static_cast<unsigned>(port), login, datastore, filterType,
                            hex);
  return String(key.cstr());
}

std::shared_ptr<CachedDocument> GetCachedDocument(const wchar_t* key) {
  LockGuard guard(s_cacheLock);
  // Lookup and creation happen under one hold of the lock, so two queries with the same key never
  // create two entries.
  DocumentReference* entry = s_cache.get(key);
  if (entry == nullptr) {
    entry = new DocumentReference(std::make_shared<CachedDocument>());
    s_cache.set(key, entry);
  }
  (*entry)->lastAccess = NetconfNow();
  // The caller gets its own reference, so removing the entry from the map does not destroy a
  // document that is still in use.
  return *entry;
}

void CleanDocumentCacheEntries() {
  LockGuard guard(s_cacheLock);
  int64_t now = NetconfNow();
  s_cache.filter([now](const wchar_t* key, DocumentReference* entry) {
    // An entry survives while now - lastAccess is below cacheExpirationTime (600 by default). For
    // example, an entry last used at 1000 is dropped when now is 1700, since 700 is not below 600.
    if (now - (*entry)->lastAccess < static_cast<int64_t>(g_netconf.cacheExpirationTime)) return true;
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"CleanDocumentCache: cache entry \"%s\" removed", key);
    return false;
  });
}

void ClearDocumentCache() {
  LockGuard guard(s_cacheLock);
  s_cache.clear();
}

int GetDocumentCacheSize() {
  LockGuard guard(s_cacheLock);
  return s_cache.size();
}

size_t GetDocumentCacheBytes() {
  LockGuard guard(s_cacheLock);
  size_t total = 0;
  // Each entry's byte figure is read atomically; the entry mutex, which update runs under, is not
  // taken here.
  s_cache.forEach([&total](const wchar_t*, void* entry) {
    total += (*static_cast<DocumentReference*>(entry))->bytes.load(std::memory_order_relaxed);
  });
  return total;
}
