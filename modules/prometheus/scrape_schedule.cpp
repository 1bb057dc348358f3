// The scrape schedule: planned starts that do not drift, the one-second pause after a slow
// scrape, and the spread of targets over their interval.
#include "scrape_schedule.h"

#include <kavori.h>

namespace {

class SystemClock : public ScrapeClock {
public:
  uint64_t monotonicMs() override { return GetMonotonicClockMs(); }
  int64_t wallMs() override { return GetCurrentTimeMs(); }
  bool waitUntil(uint64_t deadline, Condition& stop) override {
    uint64_t now = GetMonotonicClockMs();
    uint64_t wait = deadline > now ? deadline - now : 0;
    // INFINITE_WAIT (UINT32_MAX) would mean forever: stay below it.
    return stop.wait(wait < INFINITE_WAIT ? static_cast<uint32_t>(wait) : INFINITE_WAIT - 1);
  }
};

}  // namespace

ScrapeClock& SystemScrapeClock() {
  static SystemClock clock;
  return clock;
}

uint64_t NextScrapeStart(uint64_t plannedStart, uint64_t started, uint64_t ended, uint32_t interval) {
  if (ended - started >= interval) return ended + 1000;
  uint64_t next = plannedStart + interval;
  return next > ended ? next : ended;
}

uint32_t ScrapeSpreadOffset(const wchar_t* name, uint32_t interval) {
  if (interval == 0) return 0;
  // FNV-1a over the folded characters: cheap, stable across runs and platforms, and spreads
  // names that differ in one digit (t1, t2, ...) over the whole interval.
  uint64_t hash = 14695981039346656037ull;
  for (const wchar_t* p = name; *p != 0; p++) {
    uint32_t c = static_cast<uint32_t>(FoldCase(*p));
    for (int i = 0; i < 4; i++) {
      hash ^= (c >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  // FNV's low bits follow the last character closely; mix the high bits in before taking the
  // remainder.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  uint32_t offset = static_cast<uint32_t>(hash % interval);
  return offset - offset % SCRAPE_SPREAD_STEP_MS;
}

uint32_t FirstScrapeDelay(bool spread, const wchar_t* name, uint32_t interval, int64_t wallNowMs) {
  if (!spread || interval == 0) return 0;
  uint64_t phase = static_cast<uint64_t>(wallNowMs >= 0 ? wallNowMs : 0) % interval;
  uint64_t offset = ScrapeSpreadOffset(name, interval);
  return static_cast<uint32_t>((offset + interval - phase) % interval);
}
