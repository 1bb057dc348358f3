// The file format of one cached service response: a short text header followed by the
// response body exactly as received (after decompression).
//
//   KVWEATHER-CACHE 1
//   kind forecast                      forecast or ensemble
//   key openmeteo:52.5200,13.4100      the location key: provider and coordinates
//   request 5f0c6a1e2b3d4c7a           fingerprint of the request URL (no secret in the file)
//   fetched 1717243200                 UNIX time the body was received or last confirmed (304)
//   expires 1717246800                 Expires as UNIX time, 0: none
//   last-modified Sat, 01 Jun 2024 09:58:00 GMT
//   hold-until 0                       Retry-After of the last refusal as UNIX time, 0: none
//   body 31337                         length of the body in bytes
//   (empty line, then the body)
//
// The declared body length makes a cut file detectable; the key makes a file that was copied
// or renamed detectable. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "weather_types.h"

enum class CacheKind : int { Forecast = 0, Ensemble = 1 };

struct CacheRecord {
  CacheKind kind = CacheKind::Forecast;
  std::string key;
  uint64_t requestFingerprint = 0;
  int64_t fetched = 0;
  CacheValidators validators = {};
  int64_t holdUntil = 0;
  std::string body;
};

// "forecast" or "ensemble".
const char* CacheKindName(CacheKind kind);

std::string EncodeCacheRecord(const CacheRecord& record);

// Reads the header and, unless `headerOnly`, the body, which must have exactly the declared
// length. On failure returns false and sets `reason` to a short static text.
bool DecodeCacheRecord(const std::string& content, bool headerOnly, CacheRecord* record, const char** reason);

// File name of a location's response of one kind, built from the location key only (provider
// and formatted coordinates), never from a name a user typed: "openmeteo_52.5200_13.4100_forecast.cache".
std::string CacheFileName(const char* key, CacheKind kind);

// True for a name CacheFileName could have produced for a provider with that name prefix.
bool IsCacheFileName(const std::string& name);

// Stable 64-bit fingerprint (FNV-1a) of a request URL, so that a file fetched with other
// settings (forecast days, model, service address) is told apart without storing the URL and
// an API key in it.
uint64_t RequestFingerprint(const char* url);
