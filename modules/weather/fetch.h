// HTTPS GET of weather documents with conditional requests.
#pragma once

#include <cstddef>
#include <string>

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
// On Failed, `cause` (when given) receives why, in a few words ("HTTP status 503",
// "Could not resolve host: api.example", "https required").
FetchResult FetchUrl(const FetchSettings* settings, const char* url, CacheValidators* validators, ByteStream* body,
                     std::string* cause = nullptr);

// Header capture, one call per header line as libcurl delivers it (not terminated). A status
// line starts the capture of a new response (a redirect's validators are dropped).
void CaptureHeaderLine(const char* line, size_t length, CacheValidators* capture);
