// Crash dump cost: a child process with 200 MiB of touched heap crashes through the crash
// client and kvcrashsrv dumps and compresses it, with and without full memory. Then our gzip
// step against `gzip -9` on the same full dump file (the baseline, measured in the same run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gzip_file.h"
#include "client/crash_client.h"
#include "memory_pattern.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t kHeapMiB = 200;

std::vector<char>& Heap() {
  static std::vector<char> heap = MemoryLikeAProcess(kHeapMiB);
  return heap;
}

std::string BinDir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return fs::path(buf).parent_path();
}

// CPU seconds of the reaped children so far. Busy shared machines make wall time a poor measure
// of work, so every benchmark here also reports the CPU time it caused.
double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Forks a child that shares the touched heap, starts the crash server and dereferences null.
// Returns the seconds from the crash to the child's end (dump, report and compression); the
// server's CPU seconds go to `serverCpu`. We are the subreaper of the server once the crashed
// child is gone, so its CPU time is counted when we reap it.
double CrashOnce(const std::string& dir, bool fullMemory, double* serverCpu = nullptr) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const double cpuBefore = ChildrenCpu();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    crashsrv::CrashClientOptions o;
    o.serverPath = BinDir() + "/kvcrashsrv";
    o.dumpDir = dir;
    o.fullMemory = fullMemory;
    o.doneTimeoutMs = 30 * 60 * 1000;
    std::string error;
    if (!crashsrv::CrashClientStart(o, &error)) _exit(3);
    const double t = Now();
    if (write(fds[1], &t, sizeof t) != sizeof t) _exit(4);
    *static_cast<volatile int*>(nullptr) = 1;
    _exit(5);
  }
  close(fds[1]);
  double crashed = 0;
  const bool got = read(fds[0], &crashed, sizeof crashed) == sizeof crashed;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const double ended = Now();
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  if (serverCpu != nullptr) *serverCpu = ChildrenCpu() - cpuBefore;
  return got && WIFSIGNALED(status) ? ended - crashed : -1;
}

std::unique_ptr<kvtest::TempDir> NewDumpDir() { return std::make_unique<kvtest::TempDir>("bench-crashsrv"); }

std::string FindDump(const kvtest::TempDir& dir) {
  const std::string name = kvtest::FindBySuffix(dir.path(), ".mdmp.gz");
  return name.empty() ? name : dir.file(name);
}

// The compressed full dump of the last full-memory round trip, kept (with its folder) for the
// gzip comparison.
std::unique_ptr<kvtest::TempDir> g_fullDumpDir;
std::string g_fullDumpGz;

void BM_DumpAndCompress(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  Heap();
  for (auto _ : state) {
    std::unique_ptr<kvtest::TempDir> dir = NewDumpDir();
    double cpu = 0;
    const double seconds = CrashOnce(dir->path(), full, &cpu);
    if (seconds < 0) state.SkipWithError("the crash round trip failed");
    state.SetIterationTime(seconds);
    state.counters["cpu_s"] = cpu;
    const std::string gz = FindDump(*dir);
    state.counters["gz_MiB"] = gz.empty() ? 0 : fs::file_size(gz) / 1048576.0;
    if (full && !gz.empty()) {
      g_fullDumpDir = std::move(dir);
      g_fullDumpGz = gz;
    }
  }
}
BENCHMARK(BM_DumpAndCompress)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fullMemory")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A full dump, uncompressed, shared by the two compression benchmarks.
const std::string& FullDumpFile() {
  static std::string path = [] {
    std::string gz = g_fullDumpGz;
    if (gz.empty()) {
      g_fullDumpDir = NewDumpDir();
      Heap();
      CrashOnce(g_fullDumpDir->path(), true);
      gz = FindDump(*g_fullDumpDir);
    }
    const std::string out = fs::path(gz).parent_path() / "full.mdmp";
    // Decompress with the gzip program so that neither side gets a warm zlib.
    const std::string cmd = "gzip -dc '" + gz + "' > '" + out + "'";
    if (gz.empty() || std::system(cmd.c_str()) != 0) return std::string();
    fs::remove(gz);
    return out;
  }();
  return path;
}

void SetThroughput(benchmark::State& state, const std::string& file) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_GzipOurs(benchmark::State& state) {
  const std::string& file = FullDumpFile();
  if (file.empty()) return state.SkipWithError("no dump file");
  const std::unique_ptr<crashsrv::Platform> platform = crashsrv::CreatePlatform();
  const double before = SelfCpu();
  for (auto _ : state) {
    if (!crashsrv::GzipCompressFile(*platform, file)) state.SkipWithError("compression failed");
    fs::remove(file + ".gz");
  }
  SetThroughput(state, file);
  const double cpu = (SelfCpu() - before) / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu;
  state.counters["cpu_MiB_per_s"] = fs::file_size(file) / 1048576.0 / cpu;
}
BENCHMARK(BM_GzipOurs)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GzipBaselineGzip9(benchmark::State& state) {
  const std::string& file = FullDumpFile();
  if (file.empty()) return state.SkipWithError("no dump file");
  const double before = ChildrenCpu();
  for (auto _ : state) {
    const std::string out = file + ".gz";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>("gzip"), const_cast<char*>("-9"), const_cast<char*>("-c"),
                    const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("gzip -9 failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    fs::remove(out);
  }
  SetThroughput(state, file);
  const double cpu = (ChildrenCpu() - before) / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu;
  state.counters["cpu_MiB_per_s"] = fs::file_size(file) / 1048576.0 / cpu;
}
BENCHMARK(BM_GzipBaselineGzip9)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The kept full dump and its uncompressed copy are a few hundred MiB.
  g_fullDumpDir.reset();
  return 0;
}
