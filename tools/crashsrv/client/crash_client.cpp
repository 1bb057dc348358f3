#include "crash_client.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "../crash_names.h"
#include "../crash_protocol.h"
#include "signal_mapping.h"

extern char** environ;

namespace crashsrv {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS};
constexpr size_t kAltStackSize = 64 * 1024;

// Everything the signal handler touches is set up beforehand; the handler allocates nothing.
CrashRequestBlock* g_block = nullptr;
sem_t* g_request = nullptr;
sem_t* g_done = nullptr;
int g_doneTimeoutMs = 0;
pid_t g_server = -1;
volatile sig_atomic_t g_handling = 0;
ExceptionRecord g_record;
X64Context g_context;
ExceptionPointers g_pointers;

X64Context ContextFromSignal(const ucontext_t* uc) {
  const greg_t* g = uc->uc_mcontext.gregs;
  X64Context c{};
  c.contextFlags = kContextControl | kContextInteger | kContextSegments;
  c.rax = static_cast<uint64_t>(g[REG_RAX]);
  c.rcx = static_cast<uint64_t>(g[REG_RCX]);
  c.rdx = static_cast<uint64_t>(g[REG_RDX]);
  c.rbx = static_cast<uint64_t>(g[REG_RBX]);
  c.rsp = static_cast<uint64_t>(g[REG_RSP]);
  c.rbp = static_cast<uint64_t>(g[REG_RBP]);
  c.rsi = static_cast<uint64_t>(g[REG_RSI]);
  c.rdi = static_cast<uint64_t>(g[REG_RDI]);
  c.r8 = static_cast<uint64_t>(g[REG_R8]);
  c.r9 = static_cast<uint64_t>(g[REG_R9]);
  c.r10 = static_cast<uint64_t>(g[REG_R10]);
  c.r11 = static_cast<uint64_t>(g[REG_R11]);
  c.r12 = static_cast<uint64_t>(g[REG_R12]);
  c.r13 = static_cast<uint64_t>(g[REG_R13]);
  c.r14 = static_cast<uint64_t>(g[REG_R14]);
  c.r15 = static_cast<uint64_t>(g[REG_R15]);
  c.rip = static_cast<uint64_t>(g[REG_RIP]);
  c.eFlags = static_cast<uint32_t>(g[REG_EFL]);
  // cs, gs, fs and ss packed into one word, 16 bits each.
  const uint64_t seg = static_cast<uint64_t>(g[REG_CSGSFS]);
  c.segCs = static_cast<uint16_t>(seg);
  c.segGs = static_cast<uint16_t>(seg >> 16);
  c.segFs = static_cast<uint16_t>(seg >> 32);
  c.segSs = static_cast<uint16_t>(seg >> 48);
  if (uc->uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof c.fltSave, "FXSAVE image");
    std::memcpy(c.fltSave, uc->uc_mcontext.fpregs, sizeof c.fltSave);
    c.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
    c.contextFlags |= kContextFloatingPoint;
  }
  return c;
}

void DescribeCrash(int sig, const siginfo_t* info, const ucontext_t* uc) {
  g_context = ContextFromSignal(uc);
  std::memset(&g_record, 0, sizeof g_record);
  g_record.exceptionCode = ExceptionCodeForSignal(sig, info->si_code);
  g_record.exceptionFlags = 1;  // not continuable
  g_record.exceptionAddress = g_context.rip;
  if (sig == SIGSEGV || sig == SIGBUS) {
    // As for access violations: 0 read, 1 write; then the address that was accessed.
    const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    g_record.numberParameters = 2;
    g_record.exceptionInformation[0] = write ? 1 : 0;
    g_record.exceptionInformation[1] = reinterpret_cast<uintptr_t>(info->si_addr);
  }
  g_pointers.exceptionRecord = reinterpret_cast<uintptr_t>(&g_record);
  g_pointers.contextRecord = reinterpret_cast<uintptr_t>(&g_context);
}

timespec After(const timespec& t, long ms) {
  timespec r = t;
  r.tv_sec += ms / 1000;
  r.tv_nsec += (ms % 1000) * 1000000L;
  if (r.tv_nsec >= 1000000000L) {
    r.tv_sec += 1;
    r.tv_nsec -= 1000000000L;
  }
  return r;
}

// Waits for "Done" in short slices, giving up early when the server has died: a dead server
// will not post it, and the crashed process should not hang for the whole time-out.
void WaitDone() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const timespec deadline = After(now, g_doneTimeoutMs);
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      return;
    }
    const timespec slice = After(now, 100);
    if (sem_clockwait(g_done, CLOCK_MONOTONIC, &slice) == 0) return;
    if (errno != ETIMEDOUT && errno != EINTR) return;
    if (g_server > 0 && waitpid(g_server, nullptr, WNOHANG) == g_server) return;
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void* ucv) {
  // The first crashing thread asks for the dump; any other one waits for the end.
  if (g_handling) {
    for (;;) pause();
  }
  g_handling = 1;
  const int savedErrno = errno;
  DescribeCrash(sig, info, static_cast<const ucontext_t*>(ucv));
  g_block->threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  g_block->exceptionPointers = reinterpret_cast<uintptr_t>(&g_pointers);
  sem_post(g_request);
  WaitDone();
  // Let the signal end the process as it would have without us.
  signal(sig, SIG_DFL);
  errno = savedErrno;
  raise(sig);  // delivered when the handler returns
}

std::string Fail(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

void SetProcessName(const std::string& name, CrashRequestBlock* block) {
  // ASCII and two-byte UTF-8 are enough for program names; anything else becomes '?'.
  size_t out = 0;
  for (size_t i = 0; i < name.size() && out < kProcessNameChars; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    uint16_t u = '?';
    if (c < 0x80) {
      u = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < name.size()) {
      u = static_cast<uint16_t>(((c & 0x1F) << 6) | (name[i + 1] & 0x3F));
      ++i;
    } else {
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
    }
    block->processName[out++] = u;
  }
}

sem_t* CreateSemaphore(const std::string& name, std::string* error) {
  sem_unlink(name.c_str());  // a stale one from an earlier process with our pid
  sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (s == SEM_FAILED) {
    *error = Fail(("sem_open " + name).c_str(), errno);
    return nullptr;
  }
  return s;
}

bool CreateSection(const std::string& name, const CrashClientOptions& o, std::string* error) {
  shm_unlink(name.c_str());
  const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Fail(("shm_open " + name).c_str(), errno);
    return false;
  }
  void* p = MAP_FAILED;
  if (ftruncate(fd, sizeof(CrashRequestBlock)) == 0) {
    p = mmap(nullptr, sizeof(CrashRequestBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int err = errno;
  close(fd);
  if (p == MAP_FAILED) {
    *error = Fail("shared section", err);
    return false;
  }
  g_block = static_cast<CrashRequestBlock*>(p);
  std::memset(g_block, 0, sizeof *g_block);
  g_block->protocolVersion = kProtocolVersion;
  g_block->fullMemory = o.fullMemory ? 1 : 0;
  SetProcessName(o.processName.empty() ? program_invocation_short_name : o.processName, g_block);
  return true;
}

bool SpawnServer(const CrashClientOptions& o, std::string* error) {
  const std::string pid = std::to_string(getpid());
  const std::string limit = std::to_string(o.limit);
  char* argv[] = {const_cast<char*>(o.serverPath.c_str()), const_cast<char*>(pid.c_str()),
                  const_cast<char*>(o.dumpDir.c_str()), const_cast<char*>(limit.c_str()), nullptr};
  const int rc = posix_spawn(&g_server, o.serverPath.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    g_server = -1;
    *error = Fail("cannot start the crash server", rc);
    return false;
  }
  // Under Yama's restricted ptrace only the server may inspect us; without Yama this fails
  // harmlessly.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(g_server), 0, 0, 0);
  return true;
}

bool WaitReady(sem_t* ready, int timeoutMs, std::string* error) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (sem_trywait(ready) == 0) return true;
    int status = 0;
    if (waitpid(g_server, &status, WNOHANG) == g_server) {
      *error = "the crash server ended before it was ready (exit code " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
      g_server = -1;
      return false;
    }
    usleep(10000);
  }
  *error = "the crash server did not report ready in time";
  kill(g_server, SIGKILL);
  waitpid(g_server, nullptr, 0);
  g_server = -1;
  return false;
}

void InstallHandlers() {
  static char* altStack = nullptr;
  if (altStack == nullptr) {
    altStack =
        static_cast<char*>(mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (altStack != MAP_FAILED) {
      stack_t ss{};
      ss.ss_sp = altStack;
      ss.ss_size = kAltStackSize;
      sigaltstack(&ss, nullptr);  // lets the main thread report a stack overflow
    }
  }
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

// A dump directory the server cannot write to would only show at the crash: no dump, no
// report, no log. Refuse it now, while the program can still say so.
bool CheckDumpDirectory(const std::string& dir, std::string* error) {
  struct stat st {};
  if (dir.empty()) {
    *error = "no dump directory given";
    return false;
  }
  if (stat(dir.c_str(), &st) != 0) {
    *error = Fail(("dump directory " + dir).c_str(), errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "dump directory " + dir + " is not a directory";
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *error = Fail(("dump directory " + dir + " cannot be written").c_str(), errno);
    return false;
  }
  return true;
}

}  // namespace

bool CrashClientStart(const CrashClientOptions& o, std::string* error) {
  if (!CheckDumpDirectory(o.dumpDir, error)) return false;
  const uint32_t pid = static_cast<uint32_t>(getpid());
  auto name = [pid](const char* kind) { return "/" + CrashObjectName(kind, pid); };
  if (!CreateSection(name("Share"), o, error)) return false;
  g_request = CreateSemaphore(name("Req"), error);
  g_done = g_request != nullptr ? CreateSemaphore(name("Done"), error) : nullptr;
  sem_t* ready = g_done != nullptr ? CreateSemaphore(name("Ready"), error) : nullptr;
  bool ok = ready != nullptr && SpawnServer(o, error) && WaitReady(ready, o.readyTimeoutMs, error);
  // The server has opened everything by now (or failed); the names are no longer needed.
  for (const char* kind : {"Req", "Done", "Ready"}) sem_unlink(name(kind).c_str());
  shm_unlink(name("Share").c_str());
  if (ready != nullptr) sem_close(ready);
  if (!ok) return false;
  g_doneTimeoutMs = o.doneTimeoutMs;
  InstallHandlers();
  return true;
}

pid_t CrashClientServerPid() { return g_server; }

}  // namespace crashsrv
