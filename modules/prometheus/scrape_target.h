// Scrape targets: HTTP(S) endpoints serving the exposition format, each scraped by a thread
// of its own. Everything above `thread` is written once when the target is loaded; `lock`
// guards the last samples, time and status, which the scraper replaces and handlers read.
#pragma once

#include <curl/curl.h>
#include <kavori.h>

#include "exposition.h"
#include "scrape_schedule.h"

class ScrapeTarget {
public:
  ScrapeTarget();
  ~ScrapeTarget();
  ScrapeTarget(const ScrapeTarget&) = delete;
  ScrapeTarget& operator=(const ScrapeTarget&) = delete;

  // One fetch, parse and store; true on success. Runs on the target's thread.
  bool scrape();
  // Sets the stop condition and waits for the thread to end.
  void stop();
  // Closes the connection kept between scrapes; call when no scrape can run.
  void closeConnection();
  // The scraper loop, on the target's thread, until the stop condition is set.
  void run(ScrapeClock& clock);
  // Stores the outcome of one attempt (and logs a change of health). Runs on the target's thread.
  void recordAttempt(bool success, const char* why, uint64_t startMs, uint64_t pageSize, size_t badLines);

  wchar_t name[64];
  char url[1024];           // as configured; shown and logged only through RedactUrlCredentials
  uint32_t scrapeInterval;  // milliseconds
  uint32_t timeout;         // milliseconds
  char login[128];
  char password[256];
  char* bearerToken;  // malloc'ed, may be null
  bool verifyPeer;
  bool verifyHost;
  char caCertificate[1024];
  bool spread;  // first scrape at the target's own offset within the interval ("SpreadScrapes")

  // Transfers on the shared transfer thread (scrape_transfers.h) rather than on the handle's
  // own: set for the targets beyond what the open-file limit allows (a handle of its own
  // holds libcurl's wake-up pair as well, three descriptors with the connection on Linux).
  bool sharedTransfers;
  // Kept from one scrape to the next (reset after each), so that its connection is reused;
  // null before the first scrape. Used by the scraping thread only, until it has ended.
  CURL* curl;
  size_t lastBodySize;  // of the last answer: the next body's buffer starts a little larger
  KvThread* thread;
  Condition stopCondition;
  Mutex lock;
  SampleSet* samples;      // last successful scrape; null before the first
  int64_t lastScrapeTime;  // seconds since the epoch; end of the last attempt
  bool lastScrapeStatus;   // outcome of the last attempt
  char lastError[256];     // why the last attempt failed; empty after a success
  // Health of the last attempt, under `lock` like the above.
  uint32_t lastDurationMs;  // fetch and parse
  uint64_t lastPageSize;    // bytes of the page as received (0 when the fetch failed)
  uint32_t lastBadLines;    // lines of the last page that could not be read
  FailureLog failureLog;    // warning once per run of failures, information on recovery
};

// Open files a target holds between scrapes: its connection, and with a transfer handle of its
// own (Linux) the two ends of libcurl's wake-up pair.
constexpr unsigned OPEN_FILES_PER_TARGET = 1;
constexpr unsigned OPEN_FILES_PER_OWN_HANDLE = 3;

// How many of `targets` transfer on a handle of their own under an open-file limit of `limit`
// (0: no limit): as many as fit while every target keeps its connection and a quarter of the
// limit (at least 256) stays free for the rest of the agent; the others share the transfer
// thread (scrape_transfers.h).
uint64_t TargetsWithOwnTransferHandle(uint64_t targets, uint64_t limit);

// Largest response body kept from a target.
constexpr size_t MAX_SCRAPE_RESPONSE_SIZE = 64 * 1024 * 1024;

// libcurl write function: appends to the ByteStream, refusing to grow past the limit.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* context);

// Target lookup by name (case-insensitive); the first of equal names wins. Null when absent.
ScrapeTarget* FindScrapeTarget(const wchar_t* name);
