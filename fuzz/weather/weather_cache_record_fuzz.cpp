// Stored cache files are read back at start; whatever is on the disk must decode or be
// refused, never crash, and a decoded record must survive being written and read again.
#include <cstring>
#include <string>

#include "cache_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  CacheRecord record, again;
  const char* reason = nullptr;
  DecodeCacheRecord(content, true, &record, &reason);
  if (!DecodeCacheRecord(content, false, &record, &reason)) return 0;
  if (!DecodeCacheRecord(EncodeCacheRecord(record), false, &again, &reason)) __builtin_trap();
  if (again.kind != record.kind || again.key != record.key || again.body != record.body ||
      again.fetched != record.fetched || again.validators.expires != record.validators.expires ||
      again.requestFingerprint != record.requestFingerprint)
    __builtin_trap();
  if (strpbrk(record.validators.lastModified, "\r") == nullptr &&
      strcmp(again.validators.lastModified, record.validators.lastModified) != 0)
    __builtin_trap();
  return 0;
}
