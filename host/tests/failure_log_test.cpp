// FailureLog: one warning per run of failures, repeats at debug, one line on recovery.
#include <gtest/gtest.h>

#include "kv_failure_log.h"
#include "log_capture.h"

// Two failures give one warning, then a debug line at level 5. Two successes give a single info
// line. A later failure warns again because the run was reset. Expected lines are the severity
// letter plus the text, and for debug the letter is followed by the level.
TEST(FailureLog, WarnsOncePerRunOfFailuresAndTellsTheRecovery) {
  kvtest::LogCapture log(L"flog", kvtest::LineStyle::Severity);
  FailureLog health;
  EXPECT_FALSE(health.failing());
  health.failure(L"flog", 5, L"%s: %hs", L"dev", "Connection refused");  // first attempt ever fails
  health.failure(L"flog", 5, L"%s: %hs", L"dev", "Connection refused");
  EXPECT_TRUE(health.failing());
  health.success(L"flog", L"%s recovered", L"dev");
  health.success(L"flog", L"%s recovered", L"dev");
  health.failure(L"flog", 5, L"%s: %hs", L"dev", "Authentication failed");
  EXPECT_EQ(log.lines(), (std::vector<std::wstring>{L"W dev: Connection refused", L"D5 dev: Connection refused",
                                                    L"I dev recovered", L"W dev: Authentication failed"}));
}

// A success with no failure before it writes nothing.
TEST(FailureLog, SuccessFromTheStartSaysNothing) {
  kvtest::LogCapture log(L"flog", kvtest::LineStyle::Severity);
  FailureLog health;
  health.success(L"flog", L"recovered");
  EXPECT_TRUE(log.lines().empty());
}
