// Scrape targets: HTTP(S) endpoints serving the exposition format, each scraped by a thread
// of its own. Everything above `thread` is written once when the target is loaded; `lock`
// guards the last samples, time and status, which the scraper replaces and handlers read.
#pragma once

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
  // The scraper loop, on the target's thread, until the stop condition is set.
  void run(ScrapeClock& clock);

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

  size_t lastBodySize;  // of the last answer: the next body's buffer starts a little larger
  KvThread* thread;
  Condition stopCondition;
  Mutex lock;
  SampleSet* samples;      // last successful scrape; null before the first
  int64_t lastScrapeTime;  // seconds since the epoch; end of the last attempt
  bool lastScrapeStatus;   // outcome of the last attempt
  char lastError[256];     // why the last attempt failed; empty after a success
};

// Open files a target holds between scrapes: its connection.
constexpr unsigned OPEN_FILES_PER_TARGET = 1;

// Largest response body kept from a target.
constexpr size_t MAX_SCRAPE_RESPONSE_SIZE = 64 * 1024 * 1024;

// libcurl write function: appends to the ByteStream, refusing to grow past the limit.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* context);

// Target lookup by name (case-insensitive); the first of equal names wins. Null when absent.
ScrapeTarget* FindScrapeTarget(const wchar_t* name);
