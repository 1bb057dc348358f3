// HTTPS GET of weather documents with conditional requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kv_bytestream.h"
#include "weather_types.h"

// Default limit of a response body: far above any real forecast, low enough that a
// misbehaving server cannot exhaust memory.
constexpr size_t WEATHER_DEFAULT_MAX_RESPONSE = 16 * 1024 * 1024;

// Fetches `url` (https only, redirects followed up to 4 times) into `body`. Sends
// If-Modified-Since when validators->lastModified is set. On Success a zero byte is appended
// to `body` (not part of the document) and `validators` is replaced by the response's
// Last-Modified/Expires; on NotModified only `expires` is refreshed; on Failed nothing changes.
// One libcurl handle per call; callable from any thread.
// `retryAt` (may be null) receives, for a 429 or 503 answer with a usable Retry-After, the UNIX
// time before which the service asked not to be called again (see ParseRetryAfter); 0 otherwise.
FetchResult FetchUrl(const FetchSettings* settings, const char* url, CacheValidators* validators, ByteStream* body,
                     int64_t* retryAt = nullptr);

// Longest hold a Retry-After can impose: a wrong or hostile value must not silence a location
// for good.
constexpr int64_t WEATHER_MAX_RETRY_AFTER = 24 * 3600;

// A Retry-After value (delay in seconds, or an HTTP date) as UNIX time, capped at now + one
// day; 0 when it is unusable or not later than now.
int64_t ParseRetryAfter(const char* value, int64_t now);

// Header capture, one call per header line as libcurl delivers it (not terminated). A status
// line starts the capture of a new response (a redirect's validators are dropped).
void CaptureHeaderLine(const char* line, size_t length, CacheValidators* capture);
