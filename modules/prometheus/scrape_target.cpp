// One scrape target: its scraper loop and a single scrape (fetch with libcurl, parse, map,
// store).
#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "prometheus_module.h"
#include "scrape_target.h"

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
      thread(nullptr),
      stopCondition(true, true),
      lock(MutexType::RECURSIVE),
      samples(nullptr),
      lastScrapeTime(0),
      lastScrapeStatus(false),
      lastError() {}

ScrapeTarget::~ScrapeTarget() {
  free(bearerToken);
  delete samples;
}

void ScrapeTarget::run() {
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Scraper thread for target %s started (URL=%hs, interval=%u sec)", name,
                  RedactUrlCredentials(url).c_str(), scrapeInterval / 1000);
  while (true) {
    int64_t start = GetCurrentTimeMs();
    scrape();
    int64_t elapsed = GetCurrentTimeMs() - start;
    uint32_t wait = (elapsed >= 0 && elapsed < scrapeInterval) ? scrapeInterval - static_cast<uint32_t>(elapsed) : 1000;
    if (stopCondition.wait(wait)) break;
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
  CURLcode rc = curl_easy_perform(curl);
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
static void StoreSamples(ScrapeTarget* t, const ByteStream* body) {
  SampleSet* samples = ParseExpositionFormat(reinterpret_cast<const char*>(body->buffer()), body->size());
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"%s: scrape completed (%d samples)", t->name, samples->size());
  if (!g_prometheus.mappings.isEmpty()) {
    UnmappedNameLog unmapped;
    for (const MetricSample& s : *samples) {
      auto lookup = [&s](const char* labelName) { return s.findLabel(labelName); };
      ApplyMetricMapping(s.name(), s.value, lookup, &unmapped);
    }
  }
  LockGuard guard(t->lock);
  delete t->samples;
  t->samples = samples;
}

bool ScrapeTarget::scrape() {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"%s: call to curl_easy_init() failed", name);
    return false;
  }
  char errorBuffer[CURL_ERROR_SIZE] = "";
  SetTransferOptions(curl, this, errorBuffer);
  struct curl_slist* headers = curl_slist_append(
      nullptr, "Accept: application/openmetrics-text; version=1.0.0; q=0.5, text/plain; version=0.0.4");
  SetAuthentication(curl, this);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The body grows by doubling from 32 KiB: growing in fixed steps copies a large body over
  // and over wherever realloc cannot extend in place (quadratic for a 64 MiB page).
  ByteStream body(32768);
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
  if (success) StoreSamples(this, &body);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  LockGuard guard(lock);
  lastScrapeTime = GetCurrentTimeMs() / 1000;
  lastScrapeStatus = success;
  strlcpy(lastError, success ? "" : why, sizeof(lastError));
  return success;
}
