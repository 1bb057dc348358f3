// Plain HTTP requests for tests (libcurl, no proxy), and free loopback ports.
#pragma once

#include <cstdint>
#include <string>

namespace kvtest {

// Return the status code (0 when the request failed) and fill `body`.
long HttpGet(const std::string& url, std::string* body, long timeoutMs = 30000);
long HttpPost(const std::string& url, const std::string& payload, std::string* body, long timeoutMs = 30000);
// `text` URL-encoded.
std::string UrlEncode(const std::string& text);

// A loopback TCP port (127.0.0.1 or ::1) that was free a moment ago; 0 on failure.
uint16_t FreeLoopbackPort(bool ipv6 = false);

}  // namespace kvtest
