// The Windows build of the crash server under Wine: the cross-built kvcrashsrv.exe serves the
// crashing test program crash_target_win.exe through the Windows crash client. Each test binary
// run gets its own Wine prefix in a temporary directory; its wineserver is stopped at the end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "gzip.h"
#include "kv_version.h"
#include "temp_dir.h"

namespace crashsrv {
namespace {

using kvtest::FindBySuffix;
using kvtest::ListNames;
using kvtest::ReadFile;
using kvtest::RunResult;
using kvtest::TempDir;

constexpr int kWineTimeoutMs = 120000;
const std::string kWinBin = KV_WIN_BIN_DIR;
const std::string kLogPrefix = R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d \[ *\d+\] )";

// kvtest::Run, under a name the fixture's own Run() does not hide.
RunResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) { return kvtest::Run(argv, timeoutMs); }

// "/tmp/x" as Wine's Z: drive sees it.
std::string WinPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string Server() { return WinPath(kWinBin + "/kvcrashsrv.exe"); }
std::string Target() { return kWinBin + "/crash_target_win.exe"; }

// Lines of a text written in Windows text mode, without the carriage returns.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The log's messages without their time and process id prefix; each line must have one.
std::vector<std::string> LogMessages(const std::string& path) {
  std::vector<std::string> messages;
  const std::regex prefix(kLogPrefix);
  for (const std::string& line : Lines(ReadFile(path))) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, prefix) && m.position(0) == 0) << line;
    messages.push_back(m.empty() ? line : m.suffix().str());
  }
  return messages;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The server logs its last line after it has let the crashed program go, so the program (and
// wine) may end first: waits, bounded, until the log ends with `last`, and returns the log.
std::vector<std::string> LogEndingWith(const std::string& path, const std::string& last) {
  std::vector<std::string> log;
  for (int i = 0; i < 300; ++i) {
    log = LogMessages(path);
    if (!log.empty() && log.back() == last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return log;
}

uint32_t U32(const std::string& data, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= data.size()) std::memcpy(&v, data.data() + at, 4);
  return v;
}

uint64_t U64(const std::string& data, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= data.size()) std::memcpy(&v, data.data() + at, 8);
  return v;
}

// The minidump's streams by type: (offset, size).
std::map<uint32_t, std::pair<size_t, size_t>> Streams(const std::string& dump) {
  std::map<uint32_t, std::pair<size_t, size_t>> streams;
  const uint32_t count = U32(dump, 8);
  const uint32_t directory = U32(dump, 12);
  for (uint32_t i = 0; i < count && directory + 12 * (i + 1) <= dump.size(); ++i) {
    const size_t at = directory + 12 * i;
    streams[U32(dump, at)] = {U32(dump, at + 8), U32(dump, at + 4)};
  }
  return streams;
}

class WineTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    m_dir = std::make_unique<kvtest::TempDir>("kvcrashsrv-wine");
    ASSERT_TRUE(m_dir->ok());
    m_prefix = m_dir->path();
    setenv("WINEPREFIX", (m_prefix + "/prefix").c_str(), 1);
    // Wine keeps caches and settings under HOME: inside the temporary directory too.
    setenv("HOME", m_prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEARCH", "win64", 1);
    // No Mono or Gecko installer prompts while the prefix is made.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    const RunResult boot = RunProgram({KV_WINE_PROGRAM, "wineboot", "--init"}, 180000);
    ASSERT_TRUE(boot.finished) << "wineboot did not finish: " << boot.output;
  }
  static void TearDownTestSuite() {
    RunProgram({KV_WINESERVER_PROGRAM, "-k"}, 30000);
    m_dir.reset();  // after the wine server: it keeps files open in the prefix
  }

  static std::unique_ptr<kvtest::TempDir> m_dir;
  static std::string m_prefix;
};
std::unique_ptr<kvtest::TempDir> WineTest::m_dir;
std::string WineTest::m_prefix;

struct CrashCase {
  const char* mode;
  int exitCode;               // low byte of the exception code
  const char* exceptionLine;  // "EXCEPTION: <code> (<name>) at"
  const char* topFunction;
  const char* name;    // the process name in file names
  const char* header;  // the report's first line
};

TEST_F(WineTest, CrashLeavesCompressedMinidumpAndReport) {
  const CrashCase cases[] = {
      {"av", 0x05, "EXCEPTION: C0000005 (Access violation) at ", "CrashAccessViolation", "crash_target_win",
       "CRASH_TARGET_WIN CRASH DUMP"},
      {"div0", 0x94, "EXCEPTION: C0000094 (Divide by zero) at ", "CrashDivideByZero", "crash_target_win",
       "CRASH_TARGET_WIN CRASH DUMP"},
      {"worker", 0x05, "EXCEPTION: C0000005 (Access violation) at ", "CrashAccessViolation", "crash_target_win",
       "CRASH_TARGET_WIN CRASH DUMP"},
      // A name outside ASCII reaches the file system intact and is upper-cased by the system's
      // rules (no single upper-case letter for the sharp s).
      {"named", 0x05, "EXCEPTION: C0000005 (Access violation) at ", "CrashAccessViolation", "Kr\xC3\xA4sch-\xC3\x9F",
       "KR\xC3\x84SCH-\xC3\x9F CRASH DUMP"},
      // "a:b.mdmp" would be stream "b.mdmp" of file "a" on NTFS, out of sight of the limit.
      {"colon", 0x05, "EXCEPTION: C0000005 (Access violation) at ", "CrashAccessViolation", "a_b", "A_B CRASH DUMP"},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const RunResult r = RunProgram({KV_WINE_PROGRAM, Target(), c.mode, Server(), WinPath(dir.path())}, kWineTimeoutMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;

    // Exactly the log, the compressed dump and the report, named after program, time and pid.
    const std::vector<std::string> names = ListNames(dir.path());
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    const std::string gzName = FindBySuffix(dir.path(), ".mdmp.gz");
    const std::string gz = dir.file(gzName);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(gzName, m, std::regex(std::string("(") + c.name + R"(-crash-\d{8}-\d{6}-(\d+))\.mdmp\.gz)")))
        << gzName;
    const std::string base = m[1], pid = m[2];
    EXPECT_EQ(names, (std::vector<std::string>{base + ".info", base + ".mdmp.gz", "kvcrashsrv.log"}));

    const std::vector<std::string> log = LogEndingWith(dir.file("kvcrashsrv.log"), "Crash dump processing completed");
    const std::string winBase = WinPath(dir.path()) + "\\" + base;
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Crash server starting (target PID " + pid + ", dump directory size limit 0)",
                       "Waiting for crash dump request", "Crash dump request received",
                       "Minidump written to " + winBase + ".mdmp", "Writing info file " + winBase + ".info",
                       "Minidump compressed to " + winBase + ".mdmp.gz", "Crash dump processing completed"}));

    // The dump: an MDMP of type 0x104 with the comment stream and the faulting thread.
    const std::string dump = kvtest::GunzipFile(gz);
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    EXPECT_EQ(U64(dump, 24), 0x104u);
    auto streams = Streams(dump);
    ASSERT_EQ(streams.count(10), 1u);
    const std::string comment = "Version=" KV_VERSION_A "; BuildTag=" KV_BUILD_TAG_A;
    EXPECT_EQ(streams[10].second, comment.size() + 1);
    EXPECT_EQ(dump.substr(streams[10].first, streams[10].second), comment + '\0');
    ASSERT_EQ(streams.count(6), 1u);  // exception stream: thread id, then the record
    const uint32_t dumpThread = U32(dump, streams[6].first);
    EXPECT_EQ(U32(dump, streams[6].first + 8), c.exitCode == 5 ? 0xC0000005u : 0xC0000094u);

    // The report.
    const std::vector<std::string> info = Lines(ReadFile(dir.path() + "/" + base + ".info"));
    ASSERT_GE(info.size(), 12u);
    EXPECT_EQ(info[0], c.header);
    EXPECT_TRUE(std::regex_match(info[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .+)"))) << info[1];
    const size_t lead = std::strlen(c.exceptionLine);
    EXPECT_EQ(info[2].substr(0, lead), c.exceptionLine);
    EXPECT_TRUE(std::regex_match(info[2].substr(std::min(lead, info[2].size())),
                                 std::regex(R"(0000000140[0-9A-F]{6} in crash_target_win\.exe)")))
        << info[2];
    EXPECT_EQ(info[4], "Faulting thread ID: " + std::to_string(dumpThread));
    EXPECT_EQ(info[5], "Stack trace:");
    // Wine's debugging library reads the program's DWARF: the crashing function with its line.
    EXPECT_TRUE(std::regex_match(
        info[6], std::regex(std::string(R"(    0  crash_target_win\.exe!)") + c.topFunction +
                            R"(\+0x[0-9a-f]+  \(.*crash_target_win\.cpp:\d+\)  \[0x0000000140[0-9a-f]{6}\])")))
        << info[6];
    bool mainFrame = false;
    size_t i = 7;
    for (; i < info.size() && !info[i].empty(); ++i) {
      EXPECT_TRUE(std::regex_match(info[i], std::regex(R"(   [ \d]\d  \S.*  \[0x[0-9a-f]{16}\])"))) << info[i];
      mainFrame = mainFrame || info[i].find("crash_target_win.exe!main+") != std::string::npos;
    }
    // A crash on a worker thread has no main() on its stack; the others go through it.
    EXPECT_EQ(mainFrame, std::string(c.mode) != "worker");
    ASSERT_LT(i + 6, info.size());
    EXPECT_EQ(info[i + 1], "Kavori Version: " KV_VERSION_A);
    EXPECT_EQ(info[i + 2], "Kavori Build Tag: " KV_BUILD_TAG_A);
    // What a new Wine 8 prefix answers to GetVersionExW: 6.1, build 7601, workstation.
    EXPECT_EQ(info[i + 3], "OS Version: Windows 7 Build 7601 Service Pack 1");
    EXPECT_EQ(info[i + 4], "Processor architecture: AMD64 (Intel EM64T)");
    EXPECT_EQ(info[i + 5], "");
    EXPECT_EQ(info[i + 6], "Modules:");
    ASSERT_LT(i + 8, info.size());
    EXPECT_TRUE(std::regex_match(
        info[i + 7], std::regex(R"(   crash_target_win\.exe {29}0000000140000000 +\d+ Z:\\.*\\crash_target_win\.exe)")))
        << info[i + 7];
    bool ntdll = false;
    for (size_t j = i + 7; j < info.size(); ++j) {
      ntdll =
          ntdll || std::regex_match(
                       info[j], std::regex(R"(   ntdll\.dll +[0-9A-F]{16} +\d+ C:\\windows\\system32\\ntdll\.dll)"));
    }
    EXPECT_TRUE(ntdll);
  }
}

void WriteSized(const std::string& path, size_t size) { kvtest::WriteFile(path, std::string(size, 'x')); }

// Names in `dir` that the server made for a crash ("...-crash-...").
std::vector<std::string> CrashFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& n : ListNames(dir)) {
    if (n.find("-crash-") != std::string::npos) names.push_back(n);
  }
  return names;
}

TEST_F(WineTest, DirectoryLimitCountsOnlyDumps) {
  TempDir dir;
  WriteSized(dir.file("a.mdmp"), 600);
  WriteSized(dir.file("b.MDMP.GZ"), 400);
  WriteSized(dir.file(".mdmp"), 5000);  // too short a name to be a dump
  WriteSized(dir.file("x.info"), 5000);
  ASSERT_EQ(mkdir(dir.file("x.mdmp").c_str(), 0755), 0);

  // 1,000 bytes of dumps under a limit of 1,001: a full-memory dump is written.
  RunResult r =
      RunProgram({KV_WINE_PROGRAM, Target(), "av", Server(), WinPath(dir.path()), "1001", "1"}, kWineTimeoutMs);
  ASSERT_TRUE(r.finished);
  std::vector<std::string> made = CrashFiles(dir.path());
  ASSERT_EQ(made.size(), 2u) << ::testing::PrintToString(made);
  ASSERT_EQ(made[1].substr(made[1].size() - 8), ".mdmp.gz");
  const std::string dump = kvtest::GunzipFile(dir.file(made[1]));
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(U64(dump, 24), 0x106u);
  std::vector<std::string> log = LogEndingWith(dir.file("kvcrashsrv.log"), "Crash dump processing completed");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("dump directory size limit 1001)"), std::string::npos) << log[0];
  for (const std::string& n : made) unlink(dir.file(n).c_str());
  unlink(dir.file("kvcrashsrv.log").c_str());

  // At 1,000 the limit is reached: no dump, the message in the log and framed in the report.
  r = RunProgram({KV_WINE_PROGRAM, Target(), "av", Server(), WinPath(dir.path()), "1000"}, kWineTimeoutMs);
  ASSERT_TRUE(r.finished);
  const std::string message =
      "Minidump file not created: total size of dump files in dump directory (1000 bytes) "
      "reached configured limit of 1000 bytes";
  log = LogEndingWith(dir.file("kvcrashsrv.log"), "Crash dump processing completed");
  EXPECT_TRUE(Contains(log, message)) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "Crash dump processing completed"));
  made = CrashFiles(dir.path());
  ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made);
  EXPECT_EQ(made[0].substr(made[0].size() - 5), ".info");
  // The files that were there are untouched.
  EXPECT_EQ(ListNames(dir.path()).size(), 7u);
  EXPECT_EQ(ReadFile(dir.file("a.mdmp")).size(), 600u);
  const std::vector<std::string> info = Lines(ReadFile(dir.file(made[0])));
  ASSERT_GE(info.size(), 6u);
  EXPECT_EQ(info[2], "");
  EXPECT_EQ(info[3], "*** " + message + " ***");
  EXPECT_EQ(info[4], "");
  EXPECT_EQ(info[5].rfind("EXCEPTION: C0000005 (Access violation) at ", 0), 0u) << info[5];
}

struct ExitCase {
  std::vector<std::string> args;  // after "wine"; "@DIR" is the dump directory
  int exitCode;
  const char* lastMessage;       // regex; nullptr: no log at all
  const char* output = nullptr;  // expected in the program's output
};

TEST_F(WineTest, ExitCodesAndTheirLogLines) {
  const std::string server = kWinBin + "/kvcrashsrv.exe";
  const ExitCase cases[] = {
      {{server, "123"}, 1, nullptr},
      // The client reports a server it cannot start (exit 3 of the test program) and goes on
      // without crash dumps: nothing is written.
      {{Target(), "av", "Z:\\nonexistent\\kvcrashsrv.exe", "@DIR"},
       3,
       nullptr,
       "crash client: cannot start the crash server (error 2)"},
      {{server, "999999", "@DIR"}, 2, R"(ERROR: cannot open target process 999999 \(error 87\))"},
      {{Target(), "serve", "nosection", Server(), "@DIR"},
       3,
       R"(ERROR: cannot open shared memory section \(error 2\))"},
      {{Target(), "serve", "version2", Server(), "@DIR"},
       4,
       R"(ERROR: protocol version mismatch \(client 2, expected 1\))"},
      {{Target(), "serve", "noevents", Server(), "@DIR"},
       5,
       R"(ERROR: cannot open synchronization objects \(error 2\))"},
      {{Target(), "serve", "request", Server(), "@DIR"}, 0, "Crash dump processing completed"},
  };
  for (const ExitCase& c : cases) {
    TempDir dir;
    std::vector<std::string> argv{KV_WINE_PROGRAM};
    for (const std::string& a : c.args) argv.push_back(a == "@DIR" ? WinPath(dir.path()) : a);
    SCOPED_TRACE(::testing::PrintToString(argv));
    const RunResult r = RunProgram(argv, kWineTimeoutMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.output != nullptr) {
      EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    }
    if (c.lastMessage == nullptr) {
      EXPECT_TRUE(ListNames(dir.path()).empty());
      continue;
    }
    const std::vector<std::string> log = LogMessages(dir.file("kvcrashsrv.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(std::regex_match(log.back(), std::regex(c.lastMessage))) << log.back();
    EXPECT_EQ(Contains(log, "Waiting for crash dump request"), c.exitCode == 0);
    if (c.exitCode == 0) {
      // A request without exception pointers and without a process name.
      const std::string report = FindBySuffix(dir.path(), ".info");
      EXPECT_EQ(report.rfind("kavori-process-crash-", 0), 0u) << report;
      EXPECT_FALSE(FindBySuffix(dir.path(), ".mdmp.gz").empty());
      const std::vector<std::string> info = Lines(ReadFile(dir.file(report)));
      ASSERT_GE(info.size(), 3u);
      EXPECT_EQ(info[0], "KAVORI-PROCESS CRASH DUMP");
      EXPECT_EQ(info[2], "Cannot get exception pointers");
      EXPECT_FALSE(Contains(info, "Stack trace:"));
    }
  }
}

// A target that ends normally: the server notices, logs it and leaves no other file.
TEST_F(WineTest, TargetEndingNormallyStopsTheServer) {
  TempDir dir;
  const RunResult r = RunProgram({KV_WINE_PROGRAM, Target(), "exit", Server(), WinPath(dir.path())}, kWineTimeoutMs);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The server ends on its own after its target.
  const std::vector<std::string> log =
      LogEndingWith(dir.file("kvcrashsrv.log"), "Target process exited without crash, shutting down");
  EXPECT_EQ(log, (std::vector<std::string>{log.empty() ? "" : log[0], "Waiting for crash dump request",
                                           "Target process exited without crash, shutting down"}));
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"kvcrashsrv.log"});
}

}  // namespace
}  // namespace crashsrv
