/*
 * Downloads one HTTPS URL with libcurl into a ByteStream under a size cap, and reports success,
 * not-modified or failure together with a reason. FetchUrl creates a fresh easy handle per call,
 * sends If-Modified-Since from the caller's validators, and hands the transfer to Perform, which
 * interprets the curl result and the status code. During the transfer WriteBody enforces the limit
 * through BodySink, while WriteHeader feeds each header line into HeaderCapture. A status line
 * clears what was captured, so only the last response after redirects counts. On 2xx the captured
 * validators replace the caller's, on 304 only the expiry is taken, and on 429 or 503 Retry-After
 * becomes a time to hold off.
 */
#include "fetch.h"

#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <strings.h>

#include "kv_log.h"
#include "kv_net.h"
#include "kv_strings.h"
#include "weather_clock.h"

namespace {

struct BodySink {
  ByteStream* body;
  size_t limit;
  bool tooLarge;
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  size_t bytes = size * count;
  // Checked before anything is written. Example: limit 100 with 90 bytes already in and a 20-byte
  // chunk gives 110 > 100, so the chunk is refused. tooLarge tells this abort apart from a failed
  // stream write.
  if (sink->body->size() + bytes > sink->limit) {
    sink->tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  return sink->body->write(data, bytes) ? bytes : 0;
}

// Copies the header value after the colon without leading blanks and trailing white space,
// cut to 63 characters.
void CopyHeaderValue(const char* value, const char* end, char* out) {
  while (value < end && (*value == ' ' || *value == '\t')) value++;
  while (end > value && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) end--;
  // out must have room for 64 bytes; a longer value is cut, not refused.
  size_t length = static_cast<size_t>(end - value);
  if (length > 63) length = 63;
  memcpy(out, value, length);
  out[length] = 0;
}

// Everything taken from the headers of the last response (redirects start afresh).
struct HeaderCapture {
  CacheValidators validators;
  char retryAfter[64];  // Retry-After as received, trimmed; empty: none
};

void CaptureRetryAfter(const char* line, size_t length, char* retryAfter) {
  // Every response, each redirect hop included, begins with a status line, so a Retry-After from
  // an earlier hop is forgotten here.
  if (length >= 5 && strncmp(line, "HTTP/", 5) == 0) {
    retryAfter[0] = 0;
    return;
  }
  const char* colon = static_cast<const char*>(memchr(line, ':', length));
  // The name must be exactly the 11 characters before the colon, in any letter case. A longer name
  // or a blank before the colon does not match.
  if (colon != nullptr && colon - line == 11 && strncasecmp(line, "Retry-After", 11) == 0)
    CopyHeaderValue(colon + 1, line + length, retryAfter);
}

size_t WriteHeader(char* data, size_t size, size_t count, void* context) {
  size_t bytes = size * count;
  auto* capture = static_cast<HeaderCapture*>(context);
  // Returning every byte keeps libcurl going; returning fewer would abort the transfer.
  CaptureHeaderLine(data, bytes, &capture->validators);
  CaptureRetryAfter(data, bytes, capture->retryAfter);
  return bytes;
}

void ResetValidators(CacheValidators* v) {
  v->lastModified[0] = 0;
  v->expires = 0;
}

// The URL up to the first "?", so that query parameters such as an API key stay out of logs.
int UrlPathLength(const char* url) {
  const char* query = strchr(url, '?');
  return static_cast<int>(query != nullptr ? query - url : strlen(url));
}

void SetTransferOptions(CURL* curl, const FetchSettings* settings, char* errorBuffer, BodySink* sink,
                        HeaderCapture* capture) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // A URL with any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which TransferFailure
  // reports as "https required".
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings->timeoutMs));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 4L);
  // The empty string offers every encoding libcurl supports, and the write callback then receives
  // decoded bytes, so the limit counts the decompressed body.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, settings->userAgent);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Stops libcurl from using signals for timeouts, which libcurl needs when it runs in a
  // multi-threaded program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Rejects a response early when the server announces a larger size; WriteBody catches bodies
  // whose size was not announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink->limit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, capture);
}

bool AsksToWait(long code) { return code == 429 || code == 503; }

// Why a transfer failed, for the location's status and its first warning.
std::string TransferFailure(CURLcode rc, const char* errorBuffer, const BodySink& sink) {
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return "https required";
  if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    return "response larger than " + std::to_string(sink.limit) + " bytes";
  // Prefers the detailed message libcurl left in the error buffer and falls back to the generic
  // text for the code.
  return errorBuffer[0] != 0 ? errorBuffer : curl_easy_strerror(rc);
}

FetchResult Perform(CURL* curl, const char* url, const char* errorBuffer, const BodySink& sink,
                    const HeaderCapture& headers, CacheValidators* validators, ByteStream* body, int64_t* retryAt,
                    std::string* cause) {
  const CacheValidators& capture = headers.validators;
  // Blocks for the whole transfer, redirects included, for at most timeoutMs.
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    kvlog_debug_tag(L"weather", 5, L"curl_easy_perform() failed (%hs)", errorBuffer);
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      kvlog_debug_tag(L"weather", 5, L"Response for [%.*hs] exceeds %I64u bytes; discarded", UrlPathLength(url), url,
                      static_cast<uint64_t>(sink.limit));
    if (cause != nullptr) *cause = TransferFailure(rc, errorBuffer, sink);
    return FetchResult::Failed;
  }
  long code = 0;
  // A code that cannot be read becomes 0 and falls through to the failure branch.
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
  if (code >= 200 && code <= 299) {
    // Parsers get the body without this byte; without it they would get no valid size at all.
    if (!body->write(static_cast<uint8_t>(0))) return FetchResult::Failed;
    *validators = capture;
    return FetchResult::Success;
  }
  if (code == 304) {
    // Last-Modified is kept from before. The expiry is taken from the 304 and is 0 when that
    // response had no Expires.
    validators->expires = capture.expires;
    return FetchResult::NotModified;
  }
  kvlog_debug_tag(L"weather", 5, L"HTTP response code %03ld for [%.*hs]", code, UrlPathLength(url), url);
  // Only 429 and 503 set a hold time; every other failure leaves *retryAt at the 0 that FetchUrl
  // stored.
  if (retryAt != nullptr && AsksToWait(code)) *retryAt = ParseRetryAfter(headers.retryAfter, WeatherNow());
  if (cause != nullptr) *cause = "HTTP status " + std::to_string(code);
  return FetchResult::Failed;
}

}  // namespace

void CaptureHeaderLine(const char* line, size_t length, CacheValidators* capture) {
  const char* end = line + length;
  // With a 301 followed by a 200, validators from the 301 are dropped at the second status line.
  if (length >= 5 && strncmp(line, "HTTP/", 5) == 0) {
    ResetValidators(capture);
    return;
  }
  const char* colon = static_cast<const char*>(memchr(line, ':', length));
  if (colon == nullptr) return;
  size_t nameLength = static_cast<size_t>(colon - line);
  if (nameLength == 7 && strncasecmp(line, "Expires", 7) == 0) {
    char value[64];
    CopyHeaderValue(colon + 1, end, value);
    // curl_getdate returns -1 for a date it cannot parse; any value that is not positive is stored
    // as 0, meaning "no Expires".
    time_t t = curl_getdate(value, nullptr);
    capture->expires = t > 0 ? static_cast<int64_t>(t) : 0;
  } else if (nameLength == 13 && strncasecmp(line, "Last-Modified", 13) == 0) {
    CopyHeaderValue(colon + 1, end, capture->lastModified);
  }
}

int64_t ParseRetryAfter(const char* value, int64_t now) {
  if (value == nullptr || value[0] == 0) return 0;
  int64_t until = 0;
  // A value of digits only is a delay in seconds: "120" at now 1000 gives 1120. More than nine
  // digits take the cap directly instead of being parsed. Any other value is read as an HTTP date.
  if (strspn(value, "0123456789") == strlen(value)) {
    // More digits than any sane delay would overflow; they mean "long", i.e. the cap.
    until = strlen(value) > 9 ? now + WEATHER_MAX_RETRY_AFTER : now + strtoll(value, nullptr, 10);
  } else {
    time_t t = curl_getdate(value, nullptr);
    if (t <= 0) return 0;
    until = static_cast<int64_t>(t);
  }
  // A time that is not in the future means no hold, and anything beyond now +
  // WEATHER_MAX_RETRY_AFTER is cut to that.
  if (until <= now) return 0;
  return until > now + WEATHER_MAX_RETRY_AFTER ? now + WEATHER_MAX_RETRY_AFTER : until;
}

FetchResult FetchUrl(const FetchSettings* settings, const char* url, CacheValidators* validators, ByteStream* body,
                     int64_t* retryAt, std::string* cause) {
  if (retryAt != nullptr) *retryAt = 0;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    kvlog_debug_tag(L"weather", 5, L"curl_easy_init() failed");
    if (cause != nullptr) *cause = "cannot create an HTTP client";
    return FetchResult::Failed;
  }
  char errorBuffer[CURL_ERROR_SIZE];
  errorBuffer[0] = 0;
  // A maxResponseSize of 0 means the module default. The same limit also feeds
  // CURLOPT_MAXFILESIZE_LARGE.
  BodySink sink = {body, settings->maxResponseSize > 0 ? settings->maxResponseSize : WEATHER_DEFAULT_MAX_RESPONSE,
                   false};
  HeaderCapture capture;
  ResetValidators(&capture.validators);
  capture.retryAfter[0] = 0;
  SetTransferOptions(curl, settings, errorBuffer, &sink, &capture);

  FetchResult result = FetchResult::Failed;
  struct curl_slist* headers = nullptr;
  // The server's own Last-Modified is sent back unchanged. snprintf cuts it if "If-Modified-Since:
  // " and the value exceed 95 characters.
  if (validators->lastModified[0] != 0) {
    char header[96];
    snprintf(header, sizeof(header), "If-Modified-Since: %s", validators->lastModified);
    headers = curl_slist_append(headers, header);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  bool trustReady = true;
  // When the CA file cannot be applied, no request is sent and the result stays Failed.
  if (settings->caFile[0] != 0 && !SetupLibCURLTrust(curl, settings->caFile)) {
    kvlog_debug_tag(L"weather", 5, L"Cannot use CA certificate file %hs", settings->caFile);
    if (cause != nullptr) *cause = std::string("cannot use CA certificate file ") + settings->caFile;
    trustReady = false;
  }
  if (trustReady && curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK)
    result = Perform(curl, url, errorBuffer, sink, capture, validators, body, retryAt, cause);
  else if (trustReady && cause != nullptr)
    *cause = "the URL was refused";

  // The header list is freed only after the handle is gone, because the handle uses it until
  // cleanup.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return result;
}
