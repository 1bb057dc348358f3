/*
 * Tests LogCapture: two captures on one tag see the same messages spelled in both styles, the
 * tag's debug level is raised only while a capture lives, and messages logged from several threads
 * are all kept.
 */
#include "log_capture.h"

#include <thread>

#include <gtest/gtest.h>

#include "kv_log.h"

namespace {

void LogSample() {
  kvlog_debug_tag(L"kit", 7, L"detail %d", 1);
  kvlog_write_tag(KVLOG_ERROR, L"kit", L"broken");
  // Logged under another tag, so neither capture may see it.
  kvlog_write_tag(KVLOG_WARNING, L"other", L"not ours");
}

TEST(LogCaptureTest, LinesInBothStylesAndTextQueries) {
  kvtest::LogCapture level(L"kit");
  kvtest::LogCapture severity(L"kit", kvtest::LineStyle::Severity);
  LogSample();
  // Level 7 is kept because a capture raises the tag to 9 by default; the error shows level 0.
  EXPECT_EQ(level.lines(), (std::vector<std::wstring>{L"7: detail 1", L"0: broken"}));
  EXPECT_EQ(severity.lines(), (std::vector<std::wstring>{L"D7 detail 1", L"E broken"}));
  EXPECT_TRUE(level.hasLine(L"7: detail 1"));
  EXPECT_TRUE(level.hasLinePrefix(L"0: bro"));
  EXPECT_FALSE(level.hasLinePrefix(L"1: bro"));
  EXPECT_EQ(level.count(L"broken", KVLOG_ERROR), 1);
  EXPECT_EQ(level.count(L"broken", KVLOG_WARNING), 0);
  EXPECT_EQ(level.count(L"detail 1", -1, 6), 0);
  EXPECT_EQ(level.countContaining(L"ours"), 0);
  EXPECT_EQ(level.dump(), "7: detail 1\n0: broken\n");
  // Clearing one capture leaves the other capture's messages in place.
  level.clear();
  EXPECT_TRUE(level.lines().empty());
  EXPECT_EQ(severity.lines().size(), 2u);
}

TEST(LogCaptureTest, DebugLevelIsRaisedWhileAliveOnly) {
  // The global level is 0, so after the capture the tag must fall back to 0.
  kvlog_set_debug_level(0);
  {
    kvtest::LogCapture capture(L"kit", kvtest::LineStyle::Level, 5);
    kvlog_debug_tag(L"kit", 5, L"kept");
    // Above the raised level 5, so it is not captured.
    kvlog_debug_tag(L"kit", 6, L"too detailed");
    EXPECT_EQ(capture.lines(), std::vector<std::wstring>{L"5: kept"});
  }
  EXPECT_EQ(kvlog_get_debug_level_tag(L"kit"), 0);
}

TEST(LogCaptureTest, CollectsFromOtherThreads) {
  kvtest::LogCapture capture(L"kit");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([] {
      for (int i = 0; i < 100; i++) kvlog_debug_tag(L"kit", 1, L"tick");
    });
  for (auto& t : threads) t.join();
  // Four threads of 100 messages each must all arrive: 400.
  EXPECT_EQ(capture.countLines(L"1: tick"), 400);
}

}  // namespace
