// A program that crashes on purpose, through the crash client, so the tests can inspect what
// the server makes of it. Several threads are running when it crashes.
//
//   crash_target MODE SERVER DUMPDIR [LIMIT [FULL [HEAP_MIB]]]
//   MODE: null | div0 | illegal | worker (null dereference on another thread) | exit
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../client/crash_client.h"
#include "memory_pattern.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_stop = false;

void Worker() {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_cv.wait(lock, [] { return g_stop; });
}

__attribute__((noinline)) void CrashNullDereference() {
  volatile int* p = nullptr;
  *p = 42;  // line 35, which tools/crashsrv/README.md names as lldb shows it
}

__attribute__((noinline)) int CrashDivideByZero(int divisor) {
  volatile int numerator = 10;
  return numerator / divisor;
}

__attribute__((noinline)) void CrashIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) void Crash(const std::string& mode) {
  if (mode == "null") CrashNullDereference();
  if (mode == "div0") std::printf("%d\n", CrashDivideByZero(0));
  if (mode == "illegal") CrashIllegalInstruction();
  if (mode == "worker") std::thread(CrashNullDereference).join();
}

void StopWorkers(std::vector<std::thread>* workers) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
  }
  g_cv.notify_all();
  for (std::thread& t : *workers) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s null|div0|illegal|exit SERVER DUMPDIR [LIMIT [FULL [HEAP_MIB]]]\n", argv[0]);
    return 2;
  }
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // the tests want the server's dump, not the kernel's

  const std::string mode = argv[1];
  std::vector<char> heap = MemoryLikeAProcess(argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 0);

  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back(Worker);

  crashsrv::CrashClientOptions options;
  options.serverPath = argv[2];
  options.dumpDir = argv[3];
  options.limit = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
  options.fullMemory = argc > 5 && std::atoi(argv[5]) != 0;
  std::string error;
  if (!crashsrv::CrashClientStart(options, &error)) {
    std::fprintf(stderr, "crash client: %s\n", error.c_str());
    StopWorkers(&workers);  // a joinable thread left behind would abort the program on the way out
    return 3;
  }
  std::printf("ready pid=%d server=%d\n", static_cast<int>(getpid()),
              static_cast<int>(crashsrv::CrashClientServerPid()));
  std::fflush(stdout);

  Crash(mode);

  StopWorkers(&workers);
  return heap.empty() ? 0 : heap[heap.size() / 2] == 0x7F ? 1 : 0;
}
