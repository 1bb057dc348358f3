// Documents fetched from devices with get or get-config, cached per device, login, datastore
// and filter so that many values and repeated queries cost one device request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <pugixml.hpp>

#include <kavori.h>

// One cached document. Its mutex guards the document and the timestamp and is held for a whole
// refresh and evaluation; lastAccess belongs to the cache mutex.
struct CachedDocument {
  Mutex mutex;
  int64_t timestamp = 0;   // last successful update, 0 when never fetched
  int64_t lastAccess = 0;  // last query that used this entry
  std::atomic<size_t> bytes{0};  // size of the reply the document was built from
  pugi::xml_document document;

  // Replaces the document with the data of a reply: 0, 905 (device error) or 924 (reply not
  // parsable or without data). On failure the previous document and timestamp stay.
  uint32_t update(const char* reply, size_t size);
};

// Cache key: address:port/login/datastore/filter type/SHA-1 of the filter (missing = empty).
String DocumentCacheKey(const wchar_t* address, uint16_t port, const wchar_t* login, int datastore, int filterType,
                        const char* filter);

// The entry for `key`, created when missing; its last access becomes now.
std::shared_ptr<CachedDocument> GetCachedDocument(const wchar_t* key);

// The housekeeper's clean-up pass, a full reset (shutdown, tests) and the number of entries.
void CleanDocumentCacheEntries();
void ClearDocumentCache();
int GetDocumentCacheSize();
// Bytes of the replies the cached documents were built from (what the cache holds, roughly).
size_t GetDocumentCacheBytes();
