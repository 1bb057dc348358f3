// When a scrape target is scraped: the clock the scraper loop runs on, the planned start of
// each scrape, and the fixed offset that spreads targets over their interval.
#pragma once

#include <cstdint>

class Condition;

// The scraper loop's view of time. Tests put in a clock of their own; the threads use the
// system's.
class ScrapeClock {
public:
  virtual ~ScrapeClock() = default;
  virtual uint64_t monotonicMs() = 0;  // plans the scrapes: never jumps
  virtual int64_t wallMs() = 0;        // milliseconds since the epoch: places spread targets
  // Waits until the monotonic clock reaches `deadline` (at once when it already has) or until
  // `stop` is set; true when stopped.
  virtual bool waitUntil(uint64_t deadline, Condition& stop) = 0;
};

ScrapeClock& SystemScrapeClock();

// Planned start of the next scrape. Starts follow each other after `interval` milliseconds,
// counted from the planned start before, so late wake-ups do not add up. A scrape that took
// the interval or longer is followed by a one-second pause; when waking up late has left no
// time before the planned start, the next scrape starts at once and the plan continues from it.
uint64_t NextScrapeStart(uint64_t plannedStart, uint64_t started, uint64_t ended, uint32_t interval);

// Spread targets start at a multiple of this within their interval: the scrapes that fall in
// one step start together, so that the machine wakes up once for them rather than once each
// (about a quarter less CPU per scrape with thousands of targets), while the load over the
// interval stays even.
constexpr uint32_t SCRAPE_SPREAD_STEP_MS = 100;

// The target's fixed place within its interval, from its name (letter case ignored, as target
// names compare): 0 to interval - 1 milliseconds in steps of SCRAPE_SPREAD_STEP_MS, the same
// on every start of the agent.
uint32_t ScrapeSpreadOffset(const wchar_t* name, uint32_t interval);

// Milliseconds before a target's first scrape: none unless spreading is on; then the time to
// the next moment whose wall-clock time, modulo the interval, is the target's offset.
uint32_t FirstScrapeDelay(bool spread, const wchar_t* name, uint32_t interval, int64_t wallNowMs);
