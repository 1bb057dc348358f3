// The scrape schedule on a clock the tests move by hand: starts that keep their plan whatever
// the wake-ups' lateness, the pause after a slow scrape, and the spread of targets over their
// interval.
#include <algorithm>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "prometheus_module.h"
#include "scrape_schedule.h"
#include "scrape_target.h"
#include "test_http_server.h"
#include "test_support.h"

namespace {

// Every wait ends `lateMs` after its deadline (a busy machine wakes threads late); the loop is
// stopped at the wait numbered `stopAtWait`. The page served below moves the clock by the time
// the test wants a scrape to take.
class ManualScrapeClock : public ScrapeClock {
public:
  static constexpr uint64_t kStart = 5000000;
  static constexpr int64_t kWallAtZero = 1700000000123;

  uint64_t monotonicMs() override { return now; }
  int64_t wallMs() override { return kWallAtZero + static_cast<int64_t>(now.load()); }
  bool waitUntil(uint64_t deadline, Condition&) override {
    deadlines.push_back(deadline);
    waits++;
    if (deadlines.size() >= stopAtWait) return true;
    now = std::max<uint64_t>(now, deadline) + lateMs;
    return false;
  }

  std::atomic<uint64_t> now{kStart};
  uint64_t lateMs = 0;
  size_t stopAtWait = 1;
  std::vector<uint64_t> deadlines;  // asked for by the loop, in order (read after the loop)
  std::atomic<size_t> waits{0};     // the same count, for the page's thread
};

// A page whose every answer notes the clock (the scrape's start) and then moves it on by the
// next of the scripted durations.
class TimedPage {
public:
  TimedPage(ManualScrapeClock* clock, std::vector<uint64_t> durations) : m_durations(std::move(durations)) {
    m_server.route("/metrics", [this, clock](const kvtest::RecordedRequest&) {
      std::lock_guard<std::mutex> g(m_lock);
      m_starts.push_back(clock->now);
      m_waitsBefore.push_back(clock->waits);
      if (m_next < m_durations.size()) clock->now += m_durations[m_next++];
      kvtest::TestResponse r;
      r.body = "up 1\n";
      return r;
    });
    m_ok = m_server.start();
  }
  bool ok() const { return m_ok; }
  std::string url() const { return m_server.url("/metrics"); }
  std::vector<uint64_t> starts() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_starts;
  }
  std::vector<size_t> waitsBefore() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_waitsBefore;
  }

private:
  kvtest::TestHttpServer m_server;
  bool m_ok = false;
  mutable std::mutex m_lock;
  std::vector<uint64_t> m_durations;
  size_t m_next = 0;
  std::vector<uint64_t> m_starts;
  std::vector<size_t> m_waitsBefore;  // waits the loop had made when each scrape began
};

class ScrapeScheduleTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(InitializeLibCURL(nullptr)); }
  void TearDown() override { PrometheusClearState(); }
  ScrapeTarget* Target(const wchar_t* name, const std::string& url, uint32_t interval, bool spread) {
    auto* t = new ScrapeTarget();
    wcslcpy(t->name, name, 64);
    strlcpy(t->url, url.c_str(), sizeof(t->url));
    t->scrapeInterval = interval;
    t->spread = spread;
    g_prometheus.targets.add(t);
    return t;
  }
  LogCapture log;
};

TEST_F(ScrapeScheduleTest, StartsKeepTheirPlanAndASlowScrapeIsFollowedByAPause) {
  ManualScrapeClock clock;
  clock.lateMs = 37;
  clock.stopAtWait = 5;
  TimedPage page(&clock, {200, 300, 12000, 200, 200});  // the third scrape outlasts the interval
  ASSERT_TRUE(page.ok());
  ScrapeTarget* t = Target(L"t", page.url(), 10000, false);
  t->run(clock);

  const uint64_t t0 = ManualScrapeClock::kStart;
  // Each wake-up is 37 ms late, yet the plan stays on t0 + k x 10 s; after the slow scrape
  // (ended at t0 + 32037) comes a one-second pause, and the plan goes on from there.
  EXPECT_EQ(clock.deadlines,
            (std::vector<uint64_t>{t0 + 10000, t0 + 20000, t0 + 33037, t0 + 43037, t0 + 53037}));
  EXPECT_EQ(page.starts(), (std::vector<uint64_t>{t0, t0 + 10037, t0 + 20037, t0 + 33074, t0 + 43074}));
  EXPECT_EQ(page.waitsBefore().front(), 0u);  // without spreading the first scrape starts at once
  EXPECT_TRUE(log.hasLine(L"D3 Scraper thread for target t stopped"));
}

TEST(ScrapeSchedule, NextStart) {
  const struct {
    uint64_t planned, started, ended;
    uint32_t interval;
    uint64_t next;
  } cases[] = {
      {0, 0, 200, 10000, 10000},         // on plan
      {0, 900, 1100, 10000, 10000},      // started late: the plan holds
      {0, 37, 10036, 10000, 10036},      // late wake-up left no time: at once, no catching up
      {0, 0, 10000, 10000, 11000},       // took the whole interval: one-second pause
      {0, 0, 25000, 10000, 26000},       // took longer still
      {5000, 5000, 5010, 1000, 6000},    // one-second interval
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextScrapeStart(c.planned, c.started, c.ended, c.interval), c.next)
        << c.planned << " " << c.started << " " << c.ended << " " << c.interval;
  }
}

TEST(ScrapeSchedule, SpreadOffsetIsFixedByTheNameAndCoversTheInterval) {
  EXPECT_EQ(ScrapeSpreadOffset(L"node", 10000), ScrapeSpreadOffset(L"node", 10000));
  EXPECT_EQ(ScrapeSpreadOffset(L"node", 10000), ScrapeSpreadOffset(L"NODE", 10000));  // names ignore case
  EXPECT_NE(ScrapeSpreadOffset(L"node", 10000), ScrapeSpreadOffset(L"node2", 10000));
  // 1,000 targets named t1 ... t1000 fall into every tenth of the interval, none bunched.
  for (uint32_t interval : {1000u, 10000u, 60000u}) {
    int tenths[10] = {};
    for (int i = 1; i <= 1000; i++) {
      uint32_t offset = ScrapeSpreadOffset((L"t" + std::to_wstring(i)).c_str(), interval);
      ASSERT_LT(offset, interval);
      ASSERT_EQ(offset % SCRAPE_SPREAD_STEP_MS, 0u);  // targets of one step start together
      tenths[offset * 10 / interval]++;
    }
    for (int n : tenths) {
      EXPECT_GE(n, 70) << interval;
      EXPECT_LE(n, 130) << interval;
    }
  }
}

TEST(ScrapeSchedule, FirstScrapeDelay) {
  const uint32_t interval = 10000;
  const uint32_t offset = ScrapeSpreadOffset(L"web", interval);
  for (int64_t wall : {int64_t{1700000000000}, int64_t{1700000000000} + offset, int64_t{1700000004999}}) {
    EXPECT_EQ(FirstScrapeDelay(false, L"web", interval, wall), 0u);
    uint32_t delay = FirstScrapeDelay(true, L"web", interval, wall);
    EXPECT_LT(delay, interval);
    EXPECT_EQ((wall + delay) % interval, offset) << wall;  // the same place in every interval
  }
}

TEST_F(ScrapeScheduleTest, SpreadTargetWaitsForItsPlaceFirst) {
  ManualScrapeClock clock;
  clock.stopAtWait = 2;
  TimedPage page(&clock, {100});
  ASSERT_TRUE(page.ok());
  ScrapeTarget* t = Target(L"web", page.url(), 10000, true);
  t->run(clock);

  const uint64_t t0 = ManualScrapeClock::kStart;
  const uint64_t first = t0 + FirstScrapeDelay(true, L"web", 10000, ManualScrapeClock::kWallAtZero + t0);
  ASSERT_GT(first, t0);  // (true for this name and clock: a delay of 0 would show nothing)
  EXPECT_EQ(clock.deadlines, (std::vector<uint64_t>{first, first + 10000}));
  ASSERT_EQ(page.starts().size(), 1u);
  EXPECT_EQ(page.starts()[0], first);
  EXPECT_EQ(page.waitsBefore()[0], 1u);
  EXPECT_EQ((ManualScrapeClock::kWallAtZero + static_cast<int64_t>(first)) % 10000,
            ScrapeSpreadOffset(L"web", 10000));
}

TEST_F(ScrapeScheduleTest, StopDuringTheSpreadWaitScrapesNothing) {
  ManualScrapeClock clock;
  clock.stopAtWait = 1;
  TimedPage page(&clock, {});
  ASSERT_TRUE(page.ok());
  Target(L"web", page.url(), 10000, true)->run(clock);
  EXPECT_EQ(clock.deadlines.size(), 1u);
  EXPECT_TRUE(page.starts().empty());
}

}  // namespace
