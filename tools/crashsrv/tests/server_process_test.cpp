// kvcrashsrv as a process: command line, exit codes and log lines before any crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "crash_protocol.h"
#include "kv_version.h"
#include "child_process.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace crashsrv {

namespace {

// Shared objects for a target pid, removed by the destructor.
class SharedObjects {
public:
  // Every name ends in -<pid>, matching the server's naming for that target.
  explicit SharedObjects(pid_t pid) : m_suffix("-" + std::to_string(pid)) {}
  // Unlinks every name the fixture could have created and closes the semaphores it opened.
  // Unlinking a name never created just returns an error, which is ignored.
  ~SharedObjects() {
    shm_unlink(Name("Share").c_str());
    for (const char* k : {"Req", "Done", "Ready"}) sem_unlink(Name(k).c_str());
    for (sem_t* s : m_sems) sem_close(s);
  }
  // A name is a fixed prefix, the kind, then the pid suffix.
  std::string Name(const char* kind) const { return std::string("/Kavori-Crash-") + kind + m_suffix; }

  // The block as the client would fill it; `version` only is written when `block` is null.
  void CreateSection(uint32_t version, size_t size = sizeof(CrashRequestBlock),
                     const CrashRequestBlock* block = nullptr) {
    // The section is created with owner-only access and then sized. Size 0 leaves it empty, so the
    // server's mapping fails.
    const int fd = shm_open(Name("Share").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
    if (block != nullptr) {
      ASSERT_EQ(static_cast<ssize_t>(sizeof *block), pwrite(fd, block, sizeof *block, 0));
    } else if (size >= sizeof version) {
      ASSERT_EQ(static_cast<ssize_t>(sizeof version), pwrite(fd, &version, sizeof version, 0));
    }
    close(fd);
  }
  sem_t* CreateSem(const char* kind) {
    // An initial count of 0 makes each semaphore start unsignalled.
    sem_t* s = sem_open(Name(kind).c_str(), O_CREAT, 0600, 0);
    EXPECT_NE(SEM_FAILED, s);
    m_sems.push_back(s);
    return s;
  }

private:
  std::string m_suffix;
  std::vector<sem_t*> m_sems;
};

std::vector<std::string> LogMessages(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(kvtest::ReadFile(path));
  std::string line;
  // Matches the log prefix: date, time and a bracketed six-column pid. The rest of the line is the
  // message.
  const std::regex prefix(R"(^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d \[[ \d]{6}\] )");
  while (std::getline(in, line)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, prefix)) << line;
    out.push_back(m.suffix());
  }
  return out;
}

kvtest::RunResult RunServer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kvtest::BinPath("kvcrashsrv")};
  argv.insert(argv.end(), args.begin(), args.end());
  return kvtest::Run(argv, 20000);
}

// The first log line of every run that gets past argument parsing.
std::string Starting(pid_t pid, uint64_t limit) {
  return "Crash server starting (target PID " + std::to_string(pid) + ", dump directory size limit " +
         std::to_string(limit) + ")";
}

}  // namespace

TEST(ServerProcess, UsageErrorsExitWithOneAndLogNothing) {
  kvtest::TempDir dir;
  // No arguments, a pid only, and one argument too many. None of them may create the log in the
  // directory.
  const std::vector<std::vector<std::string>> cases = {{}, {"4120"}, {"4120", dir.path(), "0", "extra"}};
  for (const auto& args : cases) {
    const kvtest::RunResult r = RunServer(args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode) << args.size();
  }
  EXPECT_TRUE(kvtest::ListNames(dir.path()).empty());
}

TEST(ServerProcess, TargetNotOpened) {
  kvtest::TempDir dir;
  const struct {
    const char* id;
    const char* logged;
  } cases[] = {
      {"abc", "ERROR: cannot open target process 0 (error 3)"},  // not a number: 0
      {"2147483000", "ERROR: cannot open target process 2147483000 (error 3)"},
  };
  for (const auto& c : cases) {
    // Each case starts without a log, so the two-line count holds.
    std::remove(dir.file("kvcrashsrv.log").c_str());
    const kvtest::RunResult r = RunServer({c.id, dir.path()});
    EXPECT_EQ(2, r.exitCode) << c.id;
    const std::vector<std::string> log = LogMessages(dir.file("kvcrashsrv.log"));
    ASSERT_EQ(2u, log.size()) << c.id;
    // Text that is not a number parses as pid 0, so the message names 0.
    EXPECT_EQ(c.logged, log[1]);
  }
}

TEST(ServerProcess, SharedObjectFailures) {
  // A live process gives the server a target it can open, so the failures come from the shared
  // objects.
  kvtest::Sleeper target;
  const pid_t pid = target.pid();
  const std::string id = std::to_string(pid);
  struct Case {
    const char* what;
    std::function<void(SharedObjects&)> setUp;
    int exitCode;
    std::string logged;
  };
  // The exit code shows the failing stage: 3 for the section, 4 for the version, 5 for the
  // semaphores.
  const Case cases[] = {
      {"no section", [](SharedObjects&) {}, 3, "ERROR: cannot open shared memory section (error 2)"},
      {"section too small", [](SharedObjects& o) { o.CreateSection(1, 0); }, 3,
       "ERROR: cannot map shared memory section (error 22)"},
      {"version 2",
       [](SharedObjects& o) {
         o.CreateSection(2);
         // All three semaphores exist, so the version check is the only failure.
         for (const char* k : {"Req", "Done", "Ready"}) o.CreateSem(k);
       },
       4, "ERROR: protocol version mismatch (client 2, expected 1)"},
      {"no Done event",
       [](SharedObjects& o) {
         o.CreateSection(1);
         o.CreateSem("Req");
         o.CreateSem("Ready");
       },
       5, "ERROR: cannot open synchronization objects (error 2)"},
  };
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    // Destroyed at the end of each iteration, so every case starts with no shared names.
    SharedObjects objects(pid);
    c.setUp(objects);
    const kvtest::RunResult r = RunServer({id, dir.path(), "0"});
    EXPECT_EQ(c.exitCode, r.exitCode) << c.what;
    EXPECT_EQ((std::vector<std::string>{Starting(pid, 0), c.logged}), LogMessages(dir.file("kvcrashsrv.log")))
        << c.what;
    // On a version mismatch Ready must keep count 0. sem_trywait fails instead of blocking.
    if (c.exitCode == 4) {
      sem_t* ready = sem_open(objects.Name("Ready").c_str(), 0);
      ASSERT_NE(SEM_FAILED, ready);
      EXPECT_NE(0, sem_trywait(ready)) << "Ready is never set on a version mismatch";
      sem_close(ready);
    }
  }
}

TEST(ServerProcess, TargetEndsWithoutCrash) {
  kvtest::TempDir dir;
  // The client starts the server; the program then ends normally.
  const kvtest::RunResult r =
      kvtest::Run({kvtest::BinPath("crash_target"), "exit", kvtest::BinPath("kvcrashsrv"), dir.path(), "0"}, 30000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(0, r.exitCode) << r.output;
  // The server notices the end within its wait slice; give it a bounded moment.
  std::vector<std::string> log;
  kvtest::WaitUntil(
      [&] {
        log = LogMessages(dir.file("kvcrashsrv.log"));
        return !log.empty() && log.back() == "Target process exited without crash, shutting down";
      },
      20000);
  // Only the start, waiting and shutdown lines, and no dump or report files.
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("Waiting for crash dump request", log[1]);
  EXPECT_EQ("Target process exited without crash, shutting down", log[2]);
  EXPECT_EQ(std::vector<std::string>{"kvcrashsrv.log"}, kvtest::ListNames(dir.path()));
  // The client removed the names once the server had opened the objects.
  std::smatch m;
  // The client prints its pid after "ready", and that pid names the shared objects.
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(ready pid=(\d+) )"))) << r.output;
  const std::string pid = m[1];
  ASSERT_FALSE(pid.empty()) << r.output;
  // Named semaphores live under /dev/shm with a "sem." prefix on Linux. None of the four names may
  // remain.
  for (const std::string& name : {"Kavori-Crash-Share-" + pid, "sem.Kavori-Crash-Req-" + pid,
                                  "sem.Kavori-Crash-Done-" + pid, "sem.Kavori-Crash-Ready-" + pid}) {
    EXPECT_NE(0, access(("/dev/shm/" + name).c_str(), F_OK)) << name;
  }
}

// The protocol driven from outside: a live process that never fills in exception pointers.
TEST(ServerProcess, RequestWithoutExceptionPointers) {
  kvtest::Sleeper target;
  const pid_t pid = target.pid();
  kvtest::TempDir dir;
  SharedObjects objects(pid);
  CrashRequestBlock block{};
  block.protocolVersion = 1;
  // On Linux the main thread's id equals the pid, so this names a live thread of the sleeper.
  block.threadId = static_cast<uint32_t>(pid);
  const char16_t name[] = u"sleeper";
  // Seven code units without a terminator; block{} zeroed the rest.
  std::copy(name, name + 7, block.processName);
  objects.CreateSection(1, sizeof block, &block);
  sem_t* req = objects.CreateSem("Req");
  sem_t* done = objects.CreateSem("Done");
  sem_t* ready = objects.CreateSem("Ready");

  // Started with only a pid and a directory, so the limit defaults to 0.
  const pid_t server = kvtest::Spawn({kvtest::BinPath("kvcrashsrv"), std::to_string(pid), dir.path()});
  ASSERT_GT(server, 0);
  timespec until{};
  // sem_timedwait takes an absolute CLOCK_REALTIME deadline, so each wait rebuilds it from the
  // current time.
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 20;
  // Req is posted only after Ready, which the server signals once it has opened the objects.
  ASSERT_EQ(0, sem_timedwait(ready, &until)) << "Ready";
  ASSERT_EQ(0, sem_post(req));
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 60;
  // The longer wait covers dumping, writing the report and compressing.
  EXPECT_EQ(0, sem_timedwait(done, &until)) << "Done";
  const kvtest::RunResult r = kvtest::WaitFor(server, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exitCode);

  const std::vector<std::string> log = LogMessages(dir.file("kvcrashsrv.log"));
  // Seven lines: start, waiting, request received, minidump written, one line left unchecked,
  // compressed, completed.
  ASSERT_EQ(7u, log.size());
  EXPECT_EQ("Crash dump request received", log[2]);
  EXPECT_EQ(0u, log[3].find("Minidump written to " + dir.path() + "/sleeper-crash-"));
  // The compressed name is the written name plus ".gz".
  EXPECT_EQ(log[3].substr(strlen("Minidump written to ")) + ".gz", log[5].substr(strlen("Minidump compressed to ")));
  EXPECT_EQ("Crash dump processing completed", log[6]);
  const std::string info = kvtest::FindBySuffix(dir.path(), ".info");
  ASSERT_FALSE(info.empty());
  EXPECT_FALSE(kvtest::FindBySuffix(dir.path(), ".mdmp.gz").empty());
  const std::string report = kvtest::ReadFile(dir.file(info));
  // The header upper-cases the process name taken from the block.
  EXPECT_EQ(0u, report.find("SLEEPER CRASH DUMP\n"));
  EXPECT_NE(std::string::npos, report.find("\nCannot get exception pointers\n\nKavori Version: " KV_VERSION_A "\n"));
  EXPECT_EQ(std::string::npos, report.find("Stack trace"));
  EXPECT_NE(std::string::npos, report.find("\nModules:\n"));
}

}  // namespace crashsrv
