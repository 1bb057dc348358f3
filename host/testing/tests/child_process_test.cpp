/*
 * Tests the child-process helpers with short shell commands: Run's reporting of exit code, signal
 * and merged output, and its time-out; ChildProcess line reading and its cleanup; and Spawn,
 * WaitFor and Stop.
 */
#include "child_process.h"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(RunTest, ReportsExitCodeSignalAndBothOutputStreams) {
  const struct {
    const char* script;
    bool exited;
    int exitCode;
    int signal;
    const char* output;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", true, 3, 0, "out\nerr\n"},
      {"kill -TERM $$", false, -1, SIGTERM, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const kvtest::RunResult r = kvtest::Run({"/bin/sh", "-c", c.script}, 10000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exited, c.exited);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(RunTest, KillsAChildThatOverstaysItsTimeOut) {
  const auto start = Clock::now();
  const kvtest::RunResult r = kvtest::Run({"/bin/sleep", "30"}, 200);
  EXPECT_FALSE(r.finished);
  EXPECT_FALSE(r.exited);
  // Far below the 30-second sleep: the child was killed near the 200 ms limit, not waited for.
  EXPECT_LT(ElapsedMs(start), 10000);
}

TEST(RunTest, AMissingProgramIsNotReportedAsSuccess) {
  const kvtest::RunResult r = kvtest::Run({"/nonexistent/program"}, 1000);
  // Only requires that a program that cannot run is not taken for success.
  EXPECT_FALSE(r.exited && r.exitCode == 0);
}

TEST(ChildProcessTest, ReadsLinesAndGivesUpAtTheTimeOut) {
  // exec: the shell becomes the sleeper, so the destructor's signal ends it (a sleeping
  // grandchild would outlive the test and hold the runner's output open).
  kvtest::ChildProcess child({"/bin/sh", "-c", "echo first; echo second; exec sleep 30"});
  ASSERT_GT(child.pid(), 0);
  EXPECT_EQ(child.readLine(5000), "first");
  EXPECT_EQ(child.readLine(5000), "second");
  const auto start = Clock::now();
  // No third line comes while sleep runs, so the read must give up with "" soon after 100 ms.
  EXPECT_EQ(child.readLine(100), "");
  EXPECT_LT(ElapsedMs(start), 5000);
  EXPECT_TRUE(child.running());
}

TEST(ChildProcessTest, StopsItsChildOnDestruction) {
  pid_t pid;
  {
    kvtest::ChildProcess child({"/bin/sleep", "30"});
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  // Reaped: the pid is no longer ours to signal.
  EXPECT_EQ(kill(pid, 0), -1);
}

TEST(SpawnTest, WritesBothStreamsToTheOutputFile) {
  kvtest::TempDir dir;
  // Both stdout and stderr go to the named file.
  const pid_t pid = kvtest::Spawn({"/bin/sh", "-c", "echo ready; echo oops >&2"}, dir.file("out"));
  ASSERT_GT(pid, 0);
  const kvtest::RunResult r = kvtest::WaitFor(pid, 10000);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(kvtest::ReadFile(dir.file("out")), "ready\noops\n");
}

TEST(SpawnTest, StopSignalsAndReaps) {
  const pid_t pid = kvtest::Spawn({"/bin/sleep", "30"});
  ASSERT_GT(pid, 0);
  const kvtest::RunResult r = kvtest::Stop(pid, SIGTERM, 5000);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.signal, SIGTERM);
  // Signal 0 only checks the pid; it fails once the process has been reaped.
  EXPECT_EQ(kill(pid, 0), -1);
}

}  // namespace
