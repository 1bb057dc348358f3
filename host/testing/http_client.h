// Plain HTTP requests for tests (libcurl, no proxy), and free loopback ports.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace kvtest {

// Return the status code (0 when the request failed) and fill `body`.
long HttpGet(const std::string& url, std::string* body, long timeoutMs = 30000);
long HttpPost(const std::string& url, const std::string& payload, std::string* body, long timeoutMs = 30000);

// What a request carries besides its body, for TLS and authentication tests.
struct HttpClientOptions {
  std::string authorization{};        // the whole Authorization header value; empty: none
  std::string caFile{};               // verify the server against this CA
  std::string certFile{}, keyFile{};  // a client certificate and its key
  long timeoutMs = 20000;
};
struct HttpReply {
  CURLcode code = CURLE_OK;  // anything else: no complete HTTP exchange
  long status = 0;
  std::string body, headers;
};
// A POST whose body goes out with its headers ("Expect: 100-continue" suppressed), so a server
// that refuses before reading the body is seen answering.
HttpReply HttpPostWith(const std::string& url, const std::string& payload, const HttpClientOptions& options = {});
// Standard base64 with padding, for Basic credentials.
std::string Base64(const std::string& bytes);

// `text` URL-encoded.
std::string UrlEncode(const std::string& text);

// A loopback TCP port (127.0.0.1 or ::1) that was free a moment ago; 0 on failure.
uint16_t FreeLoopbackPort(bool ipv6 = false);

}  // namespace kvtest
