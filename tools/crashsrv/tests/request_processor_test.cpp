// The request's steps and the report, against a scripted target and real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "crash_report.h"
#include "fake_platform.h"
#include "kv_version.h"
#include "request_processor.h"
#include "gzip.h"
#include "temp_dir.h"

namespace crashsrv {

namespace {

namespace fs = std::filesystem;

// Seconds since the Unix epoch for the crash time. Because SetUp sets TZ to UTC, this forms the
// timestamp part of kBase.
constexpr std::time_t k20240501_134510 = 1714571110;
// Fake addresses in the target's scripted memory. The block points at kPointers, which holds the
// record and context addresses.
constexpr uint64_t kPointers = 0x1000, kRecord = 0x2000, kContext = 0x3000;
// The stem every output file shares: process name, "-crash-", the crash time, and the target pid
// 4120 from ctx.
const char* const kBase = "app-crash-20240501-134510-4120";

// Fixture that scripts one crash. It sets up a request block, readable pointers, record and
// context in the fake target, two modules and three frames, and a context aimed at the temp
// directory.
class RequestTest : public ::testing::Test {
protected:
  void SetUp() override {
    // TZ must be set and tzset called before any time formatting. Otherwise the file names and the
    // report's time line would follow the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // Resetting target and block lets a test call SetUp again for a clean script, as
    // ReportLinesForMissingInformation does for each case.
    target = FakeTarget();
    block = {};
    block.protocolVersion = 1;
    block.threadId = 4242;
    block.exceptionPointers = kPointers;
    const char16_t name[] = u"app";
    // Copies three code units without a terminator. The block was zeroed just above, so the name
    // ends at the next zero.
    std::copy(name, name + 3, block.processName);

    const ExceptionPointers ptrs{kRecord, kContext};
    target.put(kPointers, &ptrs, sizeof ptrs);
    ExceptionRecord record{};
    record.exceptionCode = 0xC0000005;
    record.exceptionAddress = 0x1400012AB;
    target.put(kRecord, &record, sizeof record);
    X64Context context{};
    context.rip = 0x1400012AB;
    target.put(kContext, &context, sizeof context);
    // Module ranges decide frame names: f0 falls in app.exe, f1 in ntdll.dll, and f2 at 0x50000 in
    // neither, so the report shows it as <unknown>+0x0.
    target.modules = {{0x140000000, 0x10000, "app.exe", "C:\\app\\app.exe"},
                      {0x7FFA00000000, 0x200000, "ntdll.dll", "C:\\Windows\\ntdll.dll"}};
    StackFrame f0;
    f0.pc = 0x1400012AB;
    f0.hasSymbol = true;
    f0.symbol = "CrashNow";
    f0.displacement = 0x1b;
    f0.hasLine = true;
    f0.sourceFile = "main.cpp";
    f0.line = 42;
    StackFrame f1;
    f1.pc = 0x7FFA00001000;
    f1.hasSymbol = true;
    f1.symbol = "RtlUserThreadStart";
    f1.displacement = 0x21;
    StackFrame f2;
    f2.pc = 0x50000;
    target.frames = {f0, f1, f2};

    ctx.targetPid = 4120;
    ctx.dumpDir = dir.path();
    ctx.crashTime = k20240501_134510;
  }

  void Process() {
    // Each call opens its own CrashLog on kvcrashsrv.log in the temp directory, which LogMessages
    // later reads back.
    CrashLog log(platform, dir.file("kvcrashsrv.log"), 77);
    ProcessCrashRequest(platform, target, block, ctx, log);
  }
  // Output names are kBase plus a suffix such as ".info" or "-3.mdmp.gz".
  std::string File(const std::string& suffix) { return dir.file(kBase + suffix); }
  std::string Report() { return kvtest::ReadFile(File(".info")); }
  // The log's messages without their time and pid prefix.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    std::istringstream in(kvtest::ReadFile(dir.file("kvcrashsrv.log")));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }

  // Members are destroyed in reverse order, so dir goes last and the temp directory outlives
  // everything that writes into it.
  kvtest::TempDir dir;
  FakePlatform platform;
  FakeTarget target;
  CrashRequestBlock block;
  RequestContext ctx;
};

}  // namespace

TEST_F(RequestTest, SuccessfulRequestLeavesCompressedDumpAndReport) {
  Process();
  // The uncompressed .mdmp is gone once compression succeeds; only the report, the .gz and the log
  // remain.
  EXPECT_EQ((std::vector<std::string>{std::string(kBase) + ".info", std::string(kBase) + ".mdmp.gz", "kvcrashsrv.log"}),
            kvtest::ListNames(dir.path()));
  // The gunzipped bytes must equal exactly what the fake target wrote as the dump.
  EXPECT_EQ(target.dumpBytes, kvtest::GunzipFile(File(".mdmp.gz")));
  // The freeze step is told to spare the faulting thread 4242.
  EXPECT_EQ(4242u, target.frozenExcept);
  EXPECT_EQ(0, platform.listCalls) << "limit 0 never lists the directory";
  // 0x104 is the dump type used when fullMemory is zero; FullMemoryDumpType shows it becoming
  // 0x106.
  EXPECT_EQ(0x104u, target.dumpParams.dumpType);
  EXPECT_EQ(4242u, target.dumpParams.threadId);
  EXPECT_EQ(kPointers, target.dumpParams.exceptionPointers);
  // The comment embedded in the dump joins the version and build tag macros at compile time.
  EXPECT_EQ("Version=" KV_VERSION_A "; BuildTag=" KV_BUILD_TAG_A, target.dumpParams.comment);
  EXPECT_EQ((std::vector<std::string>{"Minidump written to " + File(".mdmp"), "Writing info file " + File(".info"),
                                      "Minidump compressed to " + File(".mdmp.gz")}),
            LogMessages());

  // The exact report: header, exception line, thread and stack, version lines, OS and architecture
  // from the fakes, then modules. Blank lines separate the sections.
  const std::string expected =
      "APP CRASH DUMP\n"
      "2024-05-01 13:45:10 UTC\n"
      "EXCEPTION: C0000005 (Access violation) at 00000001400012AB in app.exe\n"
      "\n"
      "Faulting thread ID: 4242\n"
      "Stack trace:\n"
      "    0  app.exe!CrashNow+0x1b  (main.cpp:42)  [0x00000001400012ab]\n"
      "    1  ntdll.dll!RtlUserThreadStart+0x21  [0x00007ffa00001000]\n"
      "    2  <unknown>+0x0  [0x0000000000050000]\n"
      "\n"
      "Kavori Version: " KV_VERSION_A
      "\n"
      "Kavori Build Tag: " KV_BUILD_TAG_A
      "\n"
      "OS Version: Windows 7 Build 7601 Service Pack 1\n"
      "Processor architecture: AMD64 (Intel EM64T)\n"
      "\n"
      "Modules:\n"
      "   app.exe                                          0000000140000000      65536 C:\\app\\app.exe\n"
      "   ntdll.dll                                        00007FFA00000000    2097152 C:\\Windows\\ntdll.dll\n";
  EXPECT_EQ(expected, Report());
}

TEST_F(RequestTest, FullMemoryDumpType) {
  // Any nonzero fullMemory selects the full dump type, not only 1.
  block.fullMemory = 7;
  Process();
  EXPECT_EQ(0x106u, target.dumpParams.dumpType);
}

TEST_F(RequestTest, LimitReachedSkipsDumpButNotReport) {
  // Only files ending in .mdmp or .mdmp.gz, matched regardless of case, count: a.mdmp (600) +
  // b.MDMP.GZ (400) = 1000. The bare ".mdmp" name, the .info file and the x.mdmp directory are not
  // counted.
  kvtest::WriteFile(dir.file("a.mdmp"), std::string(600, 'a'));
  kvtest::WriteFile(dir.file("b.MDMP.GZ"), std::string(400, 'b'));
  kvtest::WriteFile(dir.file(".mdmp"), std::string(5000, 'c'));
  kvtest::WriteFile(dir.file("x.info"), std::string(5000, 'd'));
  fs::create_directory(dir.file("x.mdmp"));
  // The limit counts as reached when the total equals it, not only when it exceeds it.
  ctx.limit = 1000;
  Process();
  const std::string message =
      "Minidump file not created: total size of dump files in dump directory (1000 bytes) "
      "reached configured limit of 1000 bytes";
  EXPECT_EQ(0, target.dumpCalls);
  EXPECT_FALSE(fs::exists(File(".mdmp")));
  EXPECT_FALSE(fs::exists(File(".mdmp.gz")));
  EXPECT_EQ(600u, kvtest::ReadFile(dir.file("a.mdmp")).size()) << "existing dumps stay as they are";
  EXPECT_FALSE(fs::exists(dir.file("a.mdmp.gz")));
  EXPECT_EQ(message, LogMessages().at(0));
  // A find result of 0 means the report opens with the header, a blank line and the limit message
  // between *** marks, then the usual exception section.
  EXPECT_EQ(0u,
            Report().find("APP CRASH DUMP\n2024-05-01 13:45:10 UTC\n\n*** " + message + " ***\n\nEXCEPTION: C0000005"));
}

TEST_F(RequestTest, BelowLimitDumps) {
  // 999 bytes is under the 1000 limit, so the dump proceeds. A nonzero limit makes the directory
  // get listed exactly once.
  kvtest::WriteFile(dir.file("a.mdmp"), std::string(999, 'a'));
  ctx.limit = 1000;
  Process();
  EXPECT_EQ(1, platform.listCalls);
  EXPECT_TRUE(fs::exists(File(".mdmp.gz")));
  EXPECT_EQ(std::string::npos, Report().find("***"));
}

TEST_F(RequestTest, FailingStepsAreLoggedAndTheRestRuns) {
  // Freeze and dump failures are each logged, and the report is still written.
  target.freezeOk = false;
  target.dumpOk = false;
  Process();
  EXPECT_EQ((std::vector<std::string>{std::string(kBase) + ".info", "kvcrashsrv.log"}), kvtest::ListNames(dir.path()))
      << "a failed dump leaves neither .mdmp nor .gz";
  EXPECT_EQ((std::vector<std::string>{"Cannot create thread snapshot (error 3)", "MiniDumpWriteDump failed (error 5)",
                                      "Writing info file " + File(".info")}),
            LogMessages());
  EXPECT_NE(std::string::npos, Report().find("EXCEPTION: C0000005"));
}

TEST_F(RequestTest, DumpFileNotCreated) {
  // When the dump file cannot be created, the dump writer is never called, yet the report still
  // appears.
  platform.createOk = false;
  Process();
  EXPECT_EQ("Cannot create dump file " + File(".mdmp") + " (error 13)", LogMessages().at(0));
  EXPECT_EQ(0, target.dumpCalls);
  EXPECT_TRUE(fs::exists(File(".info")));
}

TEST_F(RequestTest, CompressionFailureKeepsUncompressedDump) {
  // Only creating the .gz fails, so the uncompressed dump is kept and still holds the full dump
  // bytes.
  platform.failNewFileEnding = ".gz";
  Process();
  EXPECT_EQ(target.dumpBytes, kvtest::ReadFile(File(".mdmp")));
  EXPECT_FALSE(fs::exists(File(".mdmp.gz")));
  EXPECT_EQ("Cannot compress dump file " + File(".mdmp") + " (keeping uncompressed file)", LogMessages().back());
}

TEST_F(RequestTest, ReportWithoutExceptionPointers) {
  // Zero pointers drop the exception and stack sections, and the failed module listing drops the
  // Modules section.
  block.exceptionPointers = 0;
  target.modulesOk = false;
  Process();
  EXPECT_EQ(
      "APP CRASH DUMP\n2024-05-01 13:45:10 UTC\nCannot get exception pointers\n\n"
      "Kavori Version: " KV_VERSION_A "\nKavori Build Tag: " KV_BUILD_TAG_A
      "\n"
      "OS Version: Windows 7 Build 7601 Service Pack 1\n"
      "Processor architecture: AMD64 (Intel EM64T)\n",
      Report());
  EXPECT_EQ("Cannot get list of modules from crashed process (error 299)", LogMessages().at(2));
}

TEST_F(RequestTest, ReportLinesForMissingInformation) {
  // Each case breaks one input in the fake target and checks one marker that must appear and one
  // that must not. WriteCrashReport is called directly, without a dump.
  struct Case {
    const char* what;
    std::function<void(FakeTarget&)> breakIt;
    const char* expected;   // must appear
    const char* forbidden;  // must not appear
  };
  const Case cases[] = {
      {"pointers unreadable", [](FakeTarget& t) { t.memory.erase(kPointers); },
       "\nCannot get exception pointers\n\nKavori Version", "Stack trace"},
      {"record unreadable", [](FakeTarget& t) { t.memory.erase(kRecord); },
       "\nCannot read exception record\n\nFaulting thread ID: 4242\nStack trace:\n    0  app.exe!", "EXCEPTION"},
      {"context unreadable", [](FakeTarget& t) { t.memory.erase(kContext); },
       " in app.exe\nCannot read thread context for stack trace\n\nKavori", "Stack trace"},
      {"thread gone", [](FakeTarget& t) { t.threadOk = false; },
       "Stack trace:\n   Cannot open faulting thread (error 87)\n\nKavori", "app.exe!"},
      {"no symbols", [](FakeTarget& t) { t.symbolsOk = false; },
       "Stack trace:\n   Cannot initialize symbol handler (error 126)\n\nKavori", "app.exe!"},
  };
  for (const Case& c : cases) {
    // SetUp rebuilds the default script, so each case breaks only its own input.
    SetUp();
    c.breakIt(target);
    CrashLog log(platform, dir.file("kvcrashsrv.log"), 77);
    ReportInput in;
    in.path = dir.file("r.info");
    fs::remove(in.path);  // reports are created new
    in.processName = "app";
    in.crashTime = k20240501_134510;
    in.threadId = 4242;
    in.exceptionPointers = kPointers;
    WriteCrashReport(platform, target, log, in);
    const std::string report = kvtest::ReadFile(in.path);
    EXPECT_NE(std::string::npos, report.find(c.expected)) << c.what << "\n" << report;
    EXPECT_EQ(std::string::npos, report.find(c.forbidden)) << c.what << "\n" << report;
    // Module listing does not depend on the broken input, so every case still ends with the module
    // list.
    EXPECT_NE(std::string::npos, report.find("\nModules:\n   app.exe")) << c.what;
  }
}

TEST_F(RequestTest, StackTraceStopsAfter256Frames) {
  target.frames.clear();
  // 300 symbol-less frames 16 bytes apart inside app.exe, so each line reads app.exe+0x<offset>.
  for (int i = 0; i < 300; ++i) {
    StackFrame f;
    f.pc = 0x140000000 + 16 * static_cast<uint64_t>(i);
    target.frames.push_back(f);
  }
  Process();
  const std::string report = Report();
  size_t lines = 0;
  for (size_t at = report.find("  app.exe+0x"); at != std::string::npos; at = report.find("  app.exe+0x", at + 1)) {
    ++lines;
  }
  // Only frames 0 to 255 are printed, which gives 256 lines.
  EXPECT_EQ(256u, lines);
  // Frame 255 sits at 16 x 255 = 0xff0 and is followed by the blank line that closes the section.
  EXPECT_NE(std::string::npos, report.find("\n   255  app.exe+0xff0  [0x0000000140000ff0]\n\n"));
  // Frame 9 at 0x90 checks the padding of a one-digit index.
  EXPECT_NE(std::string::npos, report.find("\n    9  app.exe+0x90  "));
}

TEST_F(RequestTest, UnopenableReportIsSkippedButDumpStillCompressed) {
  // Only creating the .info fails. The report is skipped, but compression still runs afterwards.
  platform.failNewFileEnding = ".info";
  Process();
  EXPECT_TRUE(fs::exists(File(".mdmp.gz")));
  EXPECT_FALSE(fs::exists(File(".mdmp")));
  const std::vector<std::string> log = LogMessages();
  ASSERT_GE(log.size(), 2u);
  // The log order shows the report step runs before compression.
  EXPECT_EQ("Writing info file " + File(".info"), log[log.size() - 2]);
  EXPECT_EQ("Minidump compressed to " + File(".mdmp.gz"), log.back());
}

// The dump directory may be writable by others: whatever has one of the crash's names (an
// older crash's file, a link planted at the next name) makes the crash take the next suffix,
// and nothing existing is written to. (The real platforms' exclusive creation is tested below.)
TEST_F(RequestTest, TakenNamesGetASuffixAndLinksAreNotFollowed) {
  const std::string victim = dir.file("victim");
  kvtest::WriteFile(victim, "keep me");
  // A link at the plain .mdmp name, a dangling link at -1.info and an older file at -2.mdmp.gz.
  // One taken name rejects the whole suffix for all three outputs, so the crash ends at -3.
  ASSERT_EQ(0, symlink(victim.c_str(), File(".mdmp").c_str()));
  // The dangling link still makes its name taken, so what counts is the name, not what it points
  // to.
  ASSERT_EQ(0, symlink("/nonexistent/dangling", File("-1.info").c_str()));
  kvtest::WriteFile(File("-2.mdmp.gz"), "older crash");

  Process();

  EXPECT_EQ("keep me", kvtest::ReadFile(victim));
  EXPECT_EQ("older crash", kvtest::ReadFile(File("-2.mdmp.gz")));
  EXPECT_TRUE(fs::is_symlink(File(".mdmp")));
  EXPECT_TRUE(fs::is_symlink(File("-1.info")));
  EXPECT_EQ(target.dumpBytes, kvtest::GunzipFile(File("-3.mdmp.gz")));
  EXPECT_NE(std::string::npos, kvtest::ReadFile(File("-3.info")).find("APP CRASH DUMP\n"));
  // At -3 the raw dump was compressed and removed, as in the plain case.
  EXPECT_FALSE(fs::exists(File("-3.mdmp")));
}

TEST(CreateNewFile, RefusesExistingNamesAndLinks) {
  kvtest::TempDir dir;
  // Uses the real platform instead of the fake, so exclusive creation runs against the file
  // system.
  const std::unique_ptr<Platform> real = CreatePlatform();
  const std::string victim = dir.file("victim");
  kvtest::WriteFile(victim, "keep me");
  const std::string link = dir.file("link");
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  uint32_t error = 0;
  for (const std::string& path : {victim, link}) {
    EXPECT_EQ(nullptr, real->createNewFile(path, true, &error)) << path;
    EXPECT_EQ(static_cast<uint32_t>(EEXIST), error) << path;
    EXPECT_EQ(nullptr, real->createDumpFile(path, &error)) << path;
  }
  EXPECT_EQ("keep me", kvtest::ReadFile(victim));
  // The refused link is left in place.
  EXPECT_TRUE(real->fileExists(link));
  // A fresh name succeeds, showing the refusals above come from the names being taken.
  std::FILE* f = real->createNewFile(dir.file("fresh"), true, &error);
  ASSERT_NE(nullptr, f);
  std::fclose(f);
}

}  // namespace crashsrv
