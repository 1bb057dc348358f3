// One scrape target: its scraper loop and a single scrape (fetch with libcurl, parse, map,
// store).
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "prometheus_module.h"
#include "scrape_target.h"
#include "scrape_transfers.h"

ScrapeTarget::ScrapeTarget()
    : name{},
      url{},
      scrapeInterval(60000),
      timeout(10000),
      login{},
      password{},
      bearerToken(nullptr),
      verifyPeer(true),
      verifyHost(true),
      caCertificate{},
      spread(false),
      sharedTransfers(false),
      curl(nullptr),
      lastBodySize(0),
      thread(nullptr),
      stopCondition(true, true),
      lock(MutexType::RECURSIVE),
      samples(nullptr),
      lastScrapeTime(0),
      lastScrapeStatus(false),
      lastError(),
      lastDurationMs(0),
      lastPageSize(0),
      lastBadLines(0) {}

void ScrapeTarget::closeConnection() {
  if (curl == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // the handle was reset after its last scrape
  curl_easy_cleanup(curl);
  curl = nullptr;
}

ScrapeTarget::~ScrapeTarget() {
  closeConnection();
  free(bearerToken);
  delete samples;
}

void ScrapeTarget::run(ScrapeClock& clock) {
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Scraper thread for target %s started (URL=%hs, interval=%u sec)", name,
                  RedactUrlCredentials(url).c_str(), scrapeInterval / 1000);
  uint32_t delay = FirstScrapeDelay(spread, name, scrapeInterval, clock.wallMs());
  uint64_t planned = clock.monotonicMs() + delay;
  bool stopped = delay > 0 ? clock.waitUntil(planned, stopCondition) : stopCondition.isSet();
  while (!stopped) {
    uint64_t started = clock.monotonicMs();
    scrape();
    planned = NextScrapeStart(planned, started, clock.monotonicMs(), scrapeInterval);
    stopped = clock.waitUntil(planned, stopCondition);
  }
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Scraper thread for target %s stopped", name);
}

void ScrapeTarget::stop() {
  stopCondition.set();
  if (thread != nullptr) {
    ThreadJoin(thread);
    thread = nullptr;
  }
}

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* context) {
  auto* stream = static_cast<ByteStream*>(context);
  size_t chunk = size * count;
  if (stream->size() + chunk > MAX_SCRAPE_RESPONSE_SIZE) return 0;
  return stream->write(data, chunk) ? chunk : 0;
}

// Options of every transfer, in the order libcurl is told them.
static void SetTransferOptions(CURL* curl, const ScrapeTarget* t, char* errorBuffer) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(t->timeout));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kavori Agent/" KV_AGENT_VERSION_STRING_A);
  // The trust set-up switches verification on; the target's own choices are applied after it
  // so that "VerifyCertificate = no" and "VerifyHost = no" keep their meaning.
  SetupLibCURLTrust(curl, t->caCertificate);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, t->verifyPeer ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, t->verifyHost ? 2L : 0L);
  // No signal handling around each call (nor in the clean-up): changing a signal action walks
  // every thread of the process under a lock they all share, so with thousands of scraper
  // threads each scrape would cost more the more targets there are. The host ignores SIGPIPE,
  // as a threaded program that uses libcurl must.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// The one request header, built once and shared by every target: libcurl only reads it.
static curl_slist* AcceptHeader() {
  static const struct HeaderList {
    curl_slist* list = curl_slist_append(
        nullptr, "Accept: application/openmetrics-text; version=1.0.0; q=0.5, text/plain; version=0.0.4");
    ~HeaderList() { curl_slist_free_all(list); }
  } header;
  return header.list;
}

static void SetAuthentication(CURL* curl, const ScrapeTarget* t) {
  if (t->bearerToken != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, t->bearerToken);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
  } else if (t->login[0] != 0) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, t->login);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, t->password);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
}

// Runs the transfer; true for a 2xx answer. Otherwise `why` (kept for query answers) says
// what went wrong.
static bool Perform(CURL* curl, const ScrapeTarget* t, const char* errorBuffer, char* why, size_t whySize) {
  CURLcode rc = t->sharedTransfers ? PerformScrapeTransfer(curl) : curl_easy_perform(curl);
  if (rc == CURLE_WRITE_ERROR) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"%s: response size exceeds limit of %d MB", t->name,
                    static_cast<int>(MAX_SCRAPE_RESPONSE_SIZE / (1024 * 1024)));
    snprintf(why, whySize, "response larger than %d MB", static_cast<int>(MAX_SCRAPE_RESPONSE_SIZE / (1024 * 1024)));
    return false;
  }
  if (rc != CURLE_OK) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"%s: call to curl_easy_perform() failed (%hs)", t->name, errorBuffer);
    strlcpy(why, errorBuffer[0] != 0 ? errorBuffer : curl_easy_strerror(rc), whySize);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"%s: HTTP response code %03ld", t->name, status);
    snprintf(why, whySize, "HTTP status %03ld", status);
    return false;
  }
  return true;
}

// Parses a successful answer, pushes mapped samples and keeps the samples.
// The body is parsed by its length, not up to an appended zero byte: appending one could fail
// (and the parser would read past the body), and a body of exactly the size limit would be
// reallocated at twice its size just for that byte.
static size_t StoreSamples(ScrapeTarget* t, const ByteStream* body) {
  SampleSet* samples = ParseExpositionFormat(reinterpret_cast<const char*>(body->buffer()), body->size());
  const size_t badLines = samples->badLines();
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"%s: scrape completed (%d samples)", t->name, samples->size());
  if (!g_prometheus.mappings.isEmpty()) {
    UnmappedNameLog unmapped;
    for (const MetricSample& s : *samples) {
      auto lookup = [&s](const char* labelName) { return s.findLabel(labelName); };
      ApplyMetricMapping(s.name(), s.value, lookup, &unmapped);
    }
  }
  // Only the swap is done under the lock; the old set (a page's worth of blocks) is freed
  // after, so that no query waits for that.
  SampleSet* old;
  {
    LockGuard guard(t->lock);
    old = t->samples;
    t->samples = samples;
  }
  delete old;
  return badLines;
}

// The target's health after an attempt, and its changes in the log.
void ScrapeTarget::recordAttempt(bool success, const char* why, uint64_t startMs, uint64_t pageSize, size_t badLines) {
  const uint64_t elapsed = GetMonotonicClockMs() - startMs;
  {
    LockGuard guard(lock);
    lastScrapeTime = GetCurrentTimeMs() / 1000;
    lastScrapeStatus = success;
    strlcpy(lastError, success ? "" : why, sizeof(lastError));
    lastDurationMs = static_cast<uint32_t>(elapsed);
    lastPageSize = pageSize;
    lastBadLines = static_cast<uint32_t>(badLines);
  }
  if (success)
    failureLog.success(PROMETHEUS_DEBUG_TAG, L"Scrape of target %s works again", name);
  else
    failureLog.failure(PROMETHEUS_DEBUG_TAG, 5, L"Scrape of target %s failed: %hs", name, why);
}

bool ScrapeTarget::scrape() {
  const uint64_t startMs = GetMonotonicClockMs();
  // One handle for the life of the thread, reset after each scrape: the target's connection
  // stays open in the handle's cache (or in that of the shared transfer thread) and carries
  // the next scrape, with no new TCP connection or TLS handshake. Every option is set again.
  if (curl == nullptr) curl = curl_easy_init();
  if (curl == nullptr) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"%s: call to curl_easy_init() failed", name);
    recordAttempt(false, "libcurl could not be initialised", startMs, 0, 0);
    return false;
  }
  char errorBuffer[CURL_ERROR_SIZE] = "";
  SetTransferOptions(curl, this, errorBuffer);
  SetAuthentication(curl, this);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, AcceptHeader());
  // The body grows by doubling from 32 KiB, or from a little more than the last body, which
  // then fits without being copied: growing in fixed steps copies a large body over and over
  // wherever realloc cannot extend in place (quadratic for a 64 MiB page).
  ByteStream body(std::min(std::max<size_t>(32768, lastBodySize + lastBodySize / 8), MAX_SCRAPE_RESPONSE_SIZE));
  body.setAllocationStep(0);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWriteCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

  bool success = false;
  char why[sizeof(lastError)] = "";
  if (curl_easy_setopt(curl, CURLOPT_URL, url) != CURLE_OK) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"%s: call to curl_easy_setopt(CURLOPT_URL) failed", name);
    strlcpy(why, "the URL was refused", sizeof(why));
  } else {
    success = Perform(curl, this, errorBuffer, why, sizeof(why));
  }
  lastBodySize = body.size();
  const uint64_t pageSize = success ? body.size() : 0;
  size_t badLines = success ? StoreSamples(this, &body) : 0;
  // Back to the defaults, keeping the connection: no option may point into this call's
  // buffers while the handle waits for the next scrape.
  curl_easy_reset(curl);
  recordAttempt(success, why, startMs, pageSize, badLines);
  return success;
}
