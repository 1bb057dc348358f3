// A real debugger opens our dumps: lldb loads the decompressed minidump as a core file.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "child_process.h"
#include "gzip.h"
#include "temp_dir.h"

namespace crashsrv {

namespace {

const char* const kLldb = "/usr/bin/lldb-14";

// lldb's answer without the Python start-up noise of Debian's build.
std::string LldbOnCore(const std::string& core) {
  // -b runs the two -o commands in order against the core and then exits, so the output holds the
  // thread list followed by the backtrace.
  const kvtest::RunResult r =
      kvtest::Run({kLldb, "-b", "--no-use-colors", "-c", core, "-o", "thread list", "-o", "bt"}, 90000);
  EXPECT_TRUE(r.finished) << "lldb did not finish";
  return r.output;
}

}  // namespace

TEST(LldbInterop, OpensDumpAndShowsCrashingFunction) {
  // Without the binary every later step would fail with less useful messages.
  ASSERT_EQ(0, access(kLldb, X_OK)) << "lldb-14 is a test dependency (./kv deps)";
  const struct {
    const char* mode;
    const char* full;
    const char* signal;
    const char* function;
  } cases[] = {
      {"null", "0", "SIGSEGV", "CrashNullDereference"},
      {"div0", "1", "SIGFPE", "CrashDivideByZero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    kvtest::TempDir dir;
    const kvtest::RunResult r = kvtest::Run(
        {kvtest::BinPath("crash_target"), c.mode, kvtest::BinPath("kvcrashsrv"), dir.path(), "0", c.full}, 60000);
    // The target must end by a signal rather than an exit code, and its dump must be in the
    // directory as a .mdmp.gz.
    ASSERT_TRUE(r.finished && r.signal != 0) << r.output;
    const std::string gz = kvtest::FindBySuffix(dir.path(), ".mdmp.gz");
    ASSERT_FALSE(gz.empty());
    const std::string core = dir.file("core.mdmp");
    // lldb loads the uncompressed minidump, so the .gz is unpacked to core.mdmp first.
    kvtest::WriteFile(core, kvtest::GunzipFile(dir.file(gz)));

    const std::string out = LldbOnCore(core);
    EXPECT_NE(std::string::npos, out.find("Core file '" + core + "' (x86_64) was loaded")) << out;
    // Four threads: the crashing main thread and three workers.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n  thread #4: tid = \d+)"))) << out;
    // The starred thread #1 is the one lldb stops on: it must be in the case's crashing function,
    // with the case's signal as stop reason.
    EXPECT_TRUE(
        std::regex_search(out, std::regex(std::string(R"(\* thread #1: tid = \d+, 0x[0-9a-f]+ crash_target`.*)") +
                                          c.function + R"(.*stop reason = signal )" + c.signal)))
        << out;
    // Frame 0 must carry a source line in crash_target.cpp, not just an address.
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(R"(\* frame #0: 0x[0-9a-f]+ crash_target`.*)") +
                                                  c.function + R"(.* at crash_target\.cpp:\d+)")))
        << out;
    // The backtrace must unwind from the crashing function up to main.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(frame #\d+: 0x[0-9a-f]+ crash_target`main)"))) << out;
  }
}

}  // namespace crashsrv
