// Real programs crash through the client; kvcrashsrv writes the dump and the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "child_process.h"
#include "gzip.h"
#include "kv_version.h"
#include "temp_dir.h"

namespace crashsrv {

namespace {

// Describes one way the test program crashes: the mode argument, the signal that ends it, the
// exception text the report must show, and the function expected at frame 0.
struct CrashKind {
  const char* mode;
  int signal;
  const char* exception;  // code and name as the report prints them
  const char* function;
};

// The "worker" mode crashes with a null dereference on a thread other than main, which is checked
// later through the thread ids.
const CrashKind kKinds[] = {
    {"null", SIGSEGV, "C0000005 (Access violation)", "CrashNullDereference"},
    {"div0", SIGFPE, "C0000094 (Divide by zero)", "CrashDivideByZero"},
    {"illegal", SIGILL, "C000001D (Illegal instruction)", "CrashIllegalInstruction"},
    {"worker", SIGSEGV, "C0000005 (Access violation)", "CrashNullDereference"},
};

template <typename T>
T At(const std::string& d, size_t off) {
  // Returns a zero value when the read would run past the end. Short or corrupt dumps therefore
  // fail assertions instead of reading out of bounds.
  T v{};
  if (off + sizeof v <= d.size()) std::memcpy(&v, d.data() + off, sizeof v);
  return v;
}

// Stream type -> (size, rva).
std::map<uint32_t, std::pair<uint32_t, uint32_t>> Streams(const std::string& d) {
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> out;
  // Offset 8 holds the stream count and offset 12 the directory's offset. Each 12-byte directory
  // entry holds type, size and offset in that order.
  const uint32_t n = At<uint32_t>(d, 8), rva = At<uint32_t>(d, 12);
  // Entries reaching past the data stop the loop. A repeated type keeps its last entry.
  for (uint32_t i = 0; i < n && rva + 12 * (i + 1) <= d.size(); ++i) {
    out[At<uint32_t>(d, rva + 12 * i)] = {At<uint32_t>(d, rva + 12 * i + 4), At<uint32_t>(d, rva + 12 * i + 8)};
  }
  return out;
}

// Runs the test program with the mode, the server's path, the dump directory, the limit and the
// full-memory flag, allowing 60000 ms.
kvtest::RunResult Crash(const std::string& mode, const std::string& dir, const std::string& limit, bool full) {
  return kvtest::Run(
      {kvtest::BinPath("crash_target"), mode, kvtest::BinPath("kvcrashsrv"), dir, limit, full ? "1" : "0"}, 60000);
}

}  // namespace

TEST(CrashRoundTrip, EachCrashKindLeavesDumpAndReport) {
  for (const CrashKind& k : kKinds) {
    SCOPED_TRACE(k.mode);
    kvtest::TempDir dir;
    // A limit of "0" turns the directory limit off.
    const kvtest::RunResult r = Crash(k.mode, dir.path(), "0", false);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(k.signal, r.signal) << "the signal ends the program after the dump";

    const std::string gz = kvtest::FindBySuffix(dir.path(), ".mdmp.gz");
    const std::string info = kvtest::FindBySuffix(dir.path(), ".info");
    ASSERT_FALSE(gz.empty());
    ASSERT_FALSE(info.empty());
    // Exactly three entries may remain: the report, the compressed dump and the log, so the
    // uncompressed dump must be gone.
    EXPECT_EQ((std::vector<std::string>{info, gz, "kvcrashsrv.log"}), kvtest::ListNames(dir.path()));
    // The log names the file that remains.
    EXPECT_NE(std::string::npos,
              kvtest::ReadFile(dir.file("kvcrashsrv.log")).find("Minidump compressed to " + dir.file(gz) + "\n"));
    // The name must carry the process name, an 8-digit date, a 6-digit time and a number.
    EXPECT_TRUE(std::regex_match(gz, std::regex(R"(crash_target-crash-\d{8}-\d{6}-\d+\.mdmp\.gz)"))) << gz;

    const std::string report = kvtest::ReadFile(dir.file(info));
    EXPECT_TRUE(
        std::regex_search(report, std::regex(R"(^CRASH_TARGET CRASH DUMP\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+\n)")))
        << report;
    // Parentheses in the expected text are escaped to match literally, e.g. "(Access violation)"
    // becomes "\(Access violation\)".
    EXPECT_TRUE(std::regex_search(report, std::regex(std::string("\nEXCEPTION: ") +
                                                     std::regex_replace(k.exception, std::regex(R"([()])"), R"(\$&)") +
                                                     R"( at [0-9A-F]{16} in crash_target\n)")))
        << report;
    // Frame 0 is the crashing function, with its source file and line.
    EXPECT_TRUE(std::regex_search(
        report,
        std::regex(std::string(R"(\nFaulting thread ID: \d+\nStack trace:\n    0  crash_target!.*)") + k.function +
                   R"(\(.*\)\+0x[0-9a-f]+  \(.*tests/crash_target\.cpp:\d+\)  \[0x[0-9a-f]{16}\]\n)")))
        << report;
    std::smatch pid, faulting;
    // The test program prints its process id. For the main-thread modes it must equal the faulting
    // thread id.
    ASSERT_TRUE(std::regex_search(r.output, pid, std::regex(R"(ready pid=(\d+) )")));
    ASSERT_TRUE(std::regex_search(report, faulting, std::regex(R"(Faulting thread ID: (\d+))")));
    if (std::string(k.mode) == "worker") {
      EXPECT_NE(pid[1], faulting[1]) << "the crashing thread is not the main thread";
      EXPECT_NE(std::string::npos, report.find("libc.so.6!start_thread")) << report;
    } else {
      EXPECT_EQ(pid[1], faulting[1]);
      EXPECT_NE(std::string::npos, report.find(" crash_target!main+0x")) << report;
    }
    EXPECT_NE(std::string::npos,
              report.find("\n\nKavori Version: " KV_VERSION_A "\nKavori Build Tag: " KV_BUILD_TAG_A "\n"
                          "OS Version: Linux "));
    EXPECT_NE(std::string::npos, report.find("\nProcessor architecture: AMD64 (Intel EM64T)\n\nModules:\n"));
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n   crash_target +[0-9A-F]{16} +\d+ /\S+/crash_target\n)")))
        << report;
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n   libc\.so\.6 +[0-9A-F]{16} )")));

    // The dump is then checked byte by byte: its leading magic, the dump type at offset 24 equal
    // to kDumpTypeNormal, and each listed stream type present exactly once.
    const std::string dump = kvtest::GunzipFile(dir.file(gz));
    ASSERT_GT(dump.size(), 32u);
    EXPECT_EQ(0x504D444Du, At<uint32_t>(dump, 0));
    EXPECT_EQ(0x104u, At<uint64_t>(dump, 24));
    const auto streams = Streams(dump);
    for (uint32_t t : {3u, 4u, 5u, 6u, 7u, 10u, 0x47670004u, 0x47670006u, 0x47670008u, 0x47670009u}) {
      EXPECT_EQ(1u, streams.count(t)) << "stream " << std::hex << t;
    }
    const std::string comment("Version=" KV_VERSION_A "; BuildTag=" KV_BUILD_TAG_A);
    // Stream 10 holds the comment plus its terminating zero, matching the BufferSize that
    // writeMinidump sets.
    EXPECT_EQ(comment.size() + 1, streams.at(10).first);
    EXPECT_EQ(comment + '\0', dump.substr(streams.at(10).second, comment.size() + 1));
    EXPECT_GE(At<uint32_t>(dump, streams.at(3).second), 4u) << "main thread and three workers";
    // The first field of stream 6 must be the faulting thread id taken from the report.
    EXPECT_EQ(static_cast<uint32_t>(std::stoul(faulting[1])), At<uint32_t>(dump, streams.at(6).second));
    // The exception stream names the signal, as Linux dumps do, and the faulting thread.
    EXPECT_EQ(static_cast<uint32_t>(k.signal), At<uint32_t>(dump, streams.at(6).second + 8));
  }
}

TEST(CrashRoundTrip, FullMemoryDumpHoldsTheHeap) {
  kvtest::TempDir dir;
  const kvtest::RunResult r = kvtest::Run(
      {kvtest::BinPath("crash_target"), "null", kvtest::BinPath("kvcrashsrv"), dir.path(), "0", "1", "2"}, 60000);
  ASSERT_EQ(SIGSEGV, r.signal) << r.output;
  const std::string dump = kvtest::GunzipFile(dir.file(kvtest::FindBySuffix(dir.path(), ".mdmp.gz")));
  EXPECT_EQ(0x106u, At<uint64_t>(dump, 24));
  const auto streams = Streams(dump);
  // A full dump must carry stream 9 and must not carry stream 5.
  EXPECT_EQ(1u, streams.count(9));
  EXPECT_EQ(0u, streams.count(5));
  EXPECT_GT(dump.size(), 2u << 20) << "the 2 MiB heap is in the dump";
}

// A dump directory the server could not use is refused at start, with the reason, and the
// program ends normally instead of crashing later without a dump.
TEST(CrashRoundTrip, UnusableDumpDirectoryFailsAtStart) {
  kvtest::TempDir dir;
  // A regular file named "plain" stands for a dump directory that exists but is not a directory.
  kvtest::WriteFile(dir.file("plain"), "x");
  const struct {
    std::string dumpDir;
    std::string message;
  } cases[] = {
      {dir.file("missing"), "crash client: dump directory " + dir.file("missing") + ": No such file or directory"},
      {dir.file("plain"), "crash client: dump directory " + dir.file("plain") + " is not a directory"},
      {"", "crash client: no dump directory given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dumpDir);
    const kvtest::RunResult r = Crash("null", c.dumpDir, "0", false);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_TRUE(r.exited) << r.output;
    // Each case must end in a normal exit with code 3 and print the client's message naming the
    // reason.
    EXPECT_EQ(3, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
  }
  // The refused runs must create nothing, so the directory still holds only the planted file.
  EXPECT_EQ(std::vector<std::string>{"plain"}, kvtest::ListNames(dir.path()));
}

// The log is best effort, the dump is not: a FIFO planted at the log's name (nobody reads it)
// must not keep the server from reporting ready, or the crashed program gives up waiting and
// no dump is written.
TEST(CrashRoundTrip, FifoAtTheLogNameDoesNotStopTheDump) {
  kvtest::TempDir dir;
  // The FIFO has no reader, so a plain open of it for writing would block.
  ASSERT_EQ(0, mkfifo(dir.file("kvcrashsrv.log").c_str(), 0600));
  const kvtest::RunResult r = Crash("null", dir.path(), "0", false);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(SIGSEGV, r.signal) << r.output;
  const std::string gz = kvtest::FindBySuffix(dir.path(), ".mdmp.gz");
  const std::string info = kvtest::FindBySuffix(dir.path(), ".info");
  ASSERT_FALSE(gz.empty()) << r.output;
  EXPECT_FALSE(info.empty());
  EXPECT_EQ(0x504D444Du, At<uint32_t>(kvtest::GunzipFile(dir.file(gz)), 0));
  // The FIFO must still be in place after the run.
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("kvcrashsrv.log")));
}

TEST(CrashRoundTrip, LimitReachedKeepsOnlyTheReport) {
  kvtest::TempDir dir;
  // Two dump files, one with an upper-case suffix, sum to exactly the 1000-byte limit. The
  // expected message shows that both count, whatever the case of the suffix.
  kvtest::WriteFile(dir.file("a.mdmp"), std::string(600, 'a'));
  kvtest::WriteFile(dir.file("b.MDMP.GZ"), std::string(400, 'b'));
  const kvtest::RunResult r = Crash("null", dir.path(), "1000", false);
  ASSERT_EQ(SIGSEGV, r.signal) << r.output;
  const std::string info = kvtest::FindBySuffix(dir.path(), ".info");
  // Only the report and the log are added; no new dump appears.
  EXPECT_EQ((std::vector<std::string>{"a.mdmp", "b.MDMP.GZ", info, "kvcrashsrv.log"}), kvtest::ListNames(dir.path()));
  const std::string message =
      "Minidump file not created: total size of dump files in dump directory (1000 bytes) "
      "reached configured limit of 1000 bytes";
  // The limit message appears in the report just before the exception line, and in the log right
  // after a closing bracket.
  EXPECT_NE(std::string::npos,
            kvtest::ReadFile(dir.file(info)).find("\n\n*** " + message + " ***\n\nEXCEPTION: C0000005"));
  EXPECT_NE(std::string::npos, kvtest::ReadFile(dir.file("kvcrashsrv.log")).find("] " + message + "\n"));
}

}  // namespace crashsrv
