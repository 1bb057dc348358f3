#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "crash_log.h"
#include "crash_names.h"
#include "temp_dir.h"

namespace crashsrv {

namespace {

// Local time is UTC in these tests, so times and stamps are fixed.
class UtcTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

constexpr std::time_t k20240501_134510 = 1714571110;

template <size_t N>
void SetName(uint16_t (&dst)[N], const std::u16string& s) {
  std::fill(std::begin(dst), std::end(dst), 0);
  for (size_t i = 0; i < s.size() && i < N; ++i) dst[i] = s[i];
}

}  // namespace

TEST(CrashNames, ObjectAndLogNames) {
  EXPECT_EQ("Kavori-Crash-Share-4120", CrashObjectName("Share", 4120));
  EXPECT_EQ("Kavori-Crash-Req-0", CrashObjectName("Req", 0));
  EXPECT_EQ("Kavori-Crash-Ready-4294967295", CrashObjectName("Ready", 4294967295u));
  EXPECT_EQ("C:\\dumps\\kvcrashsrv.log", LogFilePath("C:\\dumps", '\\'));
  EXPECT_EQ("/var/dumps/kvcrashsrv.log", LogFilePath("/var/dumps", '/'));
}

TEST(CrashNames, ProcessNameFromBlock) {
  uint16_t name[kProcessNameChars];
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", "kavori-process"},
      {u"kavori", "kavori"},
      {u"a/b\\c\x01", "a_b_c_"},  // cannot leave the dump directory
      {u"a:b", "a_b"},            // no alternate data stream on Windows
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\U0001F600x", "\xf0\x9f\x98\x80x"},
      {std::u16string(u"\xD800") + u"z", "\xef\xbf\xbdz"},  // lone surrogate
      {std::u16string(70, u'n'), std::string(64, 'n')},     // no terminator: 64 characters
  };
  for (const auto& c : cases) {
    SetName(name, c.in);
    EXPECT_EQ(c.out, ProcessNameFromBlock(name));
  }
}

TEST_F(UtcTest, DumpNamesForEmptyProcessName) {
  uint16_t name[kProcessNameChars] = {0};
  EXPECT_EQ("20240501-134510", CrashTimeStamp(k20240501_134510));
  const DumpNames n = MakeDumpNames("/d", ProcessNameFromBlock(name), CrashTimeStamp(k20240501_134510), 4120, '/');
  EXPECT_EQ("/d/kavori-process-crash-20240501-134510-4120", n.basePath);
  EXPECT_EQ("/d/kavori-process-crash-20240501-134510-4120.mdmp", n.dumpFile);
  EXPECT_EQ("/d/kavori-process-crash-20240501-134510-4120.mdmp.gz", n.compressedFile);
  EXPECT_EQ("/d/kavori-process-crash-20240501-134510-4120.info", n.reportFile);
  EXPECT_EQ("C:\\d\\app-crash-20240501-134510-7.mdmp",
            MakeDumpNames("C:\\d", "app", "20240501-134510", 7, '\\').dumpFile);
}

TEST(CrashNames, FreeDumpNamesSkipsTakenBases) {
  const DumpNames n = MakeDumpNames("/d", "app", "20240501-134510", 7, '/');
  const std::string base = n.basePath;
  EXPECT_EQ(base + ".mdmp", FreeDumpNames(n, [](const std::string&) { return false; }).dumpFile);
  // Any one of the three names makes the whole base taken.
  std::set<std::string> taken = {base + ".info", base + "-1.mdmp.gz", base + "-2.mdmp"};
  const DumpNames free = FreeDumpNames(n, [&](const std::string& p) { return taken.count(p) != 0; });
  EXPECT_EQ(base + "-3", free.basePath);
  EXPECT_EQ(base + "-3.mdmp", free.dumpFile);
  EXPECT_EQ(base + "-3.mdmp.gz", free.compressedFile);
  EXPECT_EQ(base + "-3.info", free.reportFile);
  // Bounded: everything taken ends the search instead of looping.
  EXPECT_EQ(base + "-" + std::to_string(kMaxNameSuffix),
            FreeDumpNames(n, [](const std::string&) { return true; }).basePath);
}

TEST_F(UtcTest, LogPrefixPadsPidToSix) {
  const std::tm* tm = std::gmtime(&k20240501_134510);
  EXPECT_EQ("2024.05.01 13:45:10 [  4120] ", FormatLogPrefix(*tm, 4120));
  EXPECT_EQ("2024.05.01 13:45:10 [     1] ", FormatLogPrefix(*tm, 1));
  EXPECT_EQ("2024.05.01 13:45:10 [4194304] ", FormatLogPrefix(*tm, 4194304));
}

TEST(CrashLog, AppendsOneLinePerMessageAndDropsWhenUnwritable) {
  kvtest::TempDir dir;
  const std::unique_ptr<Platform> platform = CreatePlatform();
  CrashLog log(*platform, dir.file("kvcrashsrv.log"), 4120);
  log.write("Crash server starting (target PID %u, dump directory size limit %llu)", 42u, 7ull);
  log.write("second");
  const std::string text = kvtest::ReadFile(dir.file("kvcrashsrv.log"));
  const std::regex line(
      R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d \[  4120\] Crash server starting \(target PID 42, dump directory size limit 7\)\n)"
      R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d \[  4120\] second\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  CrashLog nowhere(*platform, dir.file("missing/kvcrashsrv.log"), 1);
  nowhere.write("dropped");  // must not crash or create anything
  EXPECT_EQ(std::vector<std::string>{"kvcrashsrv.log"}, kvtest::ListNames(dir.path()));
}

// Whoever can write to the dump directory must not be able to make the server append to
// another file by planting a link at the log's name.
TEST(CrashLog, NeverWritesThroughALinkAtItsName) {
  kvtest::TempDir dir;
  const std::unique_ptr<Platform> platform = CreatePlatform();
  const std::string victim = dir.file("victim");
  kvtest::WriteFile(victim, "keep me");
  const std::string link = dir.file("kvcrashsrv.log");
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  CrashLog log(*platform, link, 7);
  log.write("planted");
  EXPECT_EQ("keep me", kvtest::ReadFile(victim));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// A FIFO at the log's name gets nothing, whether someone reads it or not (without a reader,
// opening it to write would block: the crash round trip shows that the server never waits).
TEST(CrashLog, NeverWritesIntoAFifoAtItsName) {
  kvtest::TempDir dir;
  const std::unique_ptr<Platform> platform = CreatePlatform();
  const std::string fifo = dir.file("kvcrashsrv.log");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  CrashLog log(*platform, fifo, 7);
  log.write("planted");
  char buffer[256];
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "the line went into the FIFO";
  close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace crashsrv
