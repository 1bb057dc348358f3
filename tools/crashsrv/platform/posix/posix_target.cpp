/*
 * Implements the watched process on Linux by reading /proc/PID files, listing threads from
 * /proc/PID/task, stopping each thread with ptrace and keeping its registers in m_frozen, and
 * reading memory with process_vm_readv or a /proc/PID/mem descriptor opened on first need.
 * freezeThreadsExcept has to run before writeMinidump for threads other than the faulting one to
 * carry registers, because writeMinidump skips any thread that is absent from m_frozen. alive
 * polls the pidfd when there is one, and otherwise reads the state letter in /proc/PID/stat.
 * listModules and the dump both parse the maps text with the proc_maps functions.
 */
#include "posix_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "register_context.h"

namespace crashsrv {

PosixDumpFile::~PosixDumpFile() {
  if (m_fd >= 0) ::close(m_fd);
}

PosixTarget::~PosixTarget() {
  // Frozen threads stay frozen: the kernel detaches them when this process exits, by which time
  // the watched process is on its way out.
  if (m_memFd >= 0) ::close(m_memFd);
  if (m_pidfd >= 0) ::close(m_pidfd);
}

// A pidfd becomes readable (POLLIN) once the process has exited, and a zero timeout means poll
// never blocks. A poll error (r < 0) counts as alive.
bool PosixTarget::alive() const {
  if (m_pidfd >= 0) {
    pollfd p{m_pidfd, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    return !(r > 0 && (p.revents & (POLLIN | POLLHUP)));
  }
  // Without a pidfd: the process exists and is not a zombie.
  const std::string stat = procFile("stat");
  if (stat.empty()) return false;
  // The name in stat sits in parentheses and may itself hold ')' or spaces, so the state letter is
  // taken two characters after the last ')'. Example: "123 (a) b) Z 1" gives 'Z'. A stat too short
  // to hold the letter counts as alive.
  const size_t paren = stat.rfind(')');
  return !(paren != std::string::npos && paren + 2 < stat.size() && (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X'));
}

// Streaming through rdbuf reads /proc files to their end even though they report a size of 0. A
// file that opens but is empty also gives "", which callers treat as unreadable.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string PosixTarget::procFile(const char* name) const {
  return ReadWholeFile("/proc/" + std::to_string(m_pid) + "/" + name);
}

bool PosixTarget::listThreads(std::vector<pid_t>* tids, uint32_t* error) const {
  const std::string path = "/proc/" + std::to_string(m_pid) + "/task";
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    *error = static_cast<uint32_t>(errno);
    return false;
  }
  tids->clear();
  while (dirent* e = ::readdir(d)) {
    // atoi gives 0 for "." and "..", and tid > 0 drops them. The sort gives a fixed order for the
    // dump's thread list.
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    if (tid > 0) tids->push_back(tid);
  }
  ::closedir(d);
  std::sort(tids->begin(), tids->end());
  return true;
}

// Seizes and interrupts one thread, waits (bounded) for it to stop and keeps its registers.
bool PosixTarget::stopThread(pid_t tid) {
  // PTRACE_SEIZE attaches without stopping the thread, and PTRACE_INTERRUPT then asks it to stop.
  // A thread that is already traced or already gone fails here.
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int status = 0;
    // __WALL is needed to wait on threads that are not the group leader. WNOHANG with 1 ms sleeps
    // bounds the wait to about two seconds. Any status other than exit or death is taken as the
    // stop.
    const pid_t r = ::waitpid(tid, &status, __WALL | WNOHANG);
    if (r == tid) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) return false;
      break;
    }
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  user_regs_struct regs{};
  user_fpregs_struct fp{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return false;
  const bool haveFp = ::ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0;
  // Registers are read only after the stop is seen, because PTRACE_GETREGS needs a stopped tracee.
  // The floating-point set is optional, and without it the context lacks the floating-point flag.
  m_frozen[tid] = ContextFromUserRegs(regs, haveFp ? &fp : nullptr);
  return true;
}

// Each pass lists the threads again and tries to stop every one not yet in m_frozen. emplace keeps
// a context that stopThread stored; otherwise it inserts an empty one, so the thread is not tried
// again. A failed listing returns false on the first pass and true on any later pass.
bool PosixTarget::freezeThreadsExcept(uint32_t exceptThread, uint32_t* error) {
  // Threads may start while we stop others; go round until a pass finds nothing new.
  for (int pass = 0; pass < 16; ++pass) {
    std::vector<pid_t> tids;
    if (!listThreads(&tids, error)) return pass > 0;
    bool found = false;
    for (pid_t tid : tids) {
      if (static_cast<uint32_t>(tid) == exceptThread || m_frozen.count(tid) != 0) continue;
      found = true;
      stopThread(tid);  // a thread that cannot be stopped (it ended) is skipped
      m_frozen.emplace(tid, X64Context{});
    }
    if (!found) break;
  }
  // Entries for threads that could not be stopped carry no registers.
  for (auto it = m_frozen.begin(); it != m_frozen.end();) {
    // An empty X64Context has contextFlags 0, while ContextFromUserRegs always sets flags, so 0
    // marks a thread whose stop failed.
    it = it->second.contextFlags == 0 ? m_frozen.erase(it) : std::next(it);
  }
  return true;
}

// A short read, EPERM or ENOSYS from process_vm_readv falls back to pread on /proc/PID/mem, using
// the address as the offset. That descriptor stays in m_memFd for later reads. Other errors, such
// as EFAULT for an unmapped address, fail without the fallback.
bool PosixTarget::readDirect(uint64_t address, void* buffer, size_t size) {
  iovec local{buffer, size};
  iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
  const ssize_t n = ::process_vm_readv(m_pid, &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return true;
  if (n < 0 && errno != EPERM && errno != ENOSYS) return false;
  // Some kernels and sandboxes refuse process_vm_readv; /proc/PID/mem serves the same reads.
  if (m_memFd < 0) {
    const std::string path = "/proc/" + std::to_string(m_pid) + "/mem";
    m_memFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_memFd < 0) return false;
  }
  return ::pread(m_memFd, buffer, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
}

bool PosixTarget::readMemory(uint64_t address, void* buffer, size_t size) {
  if (size == 0) return true;
  // Refuses a range that wraps past 2^64: address 0xFFFFFFFFFFFFFFF0 with size 0x20 sums to 0x10,
  // which is below the address.
  if (address + size < address) return false;
  return readDirect(address, buffer, size);
}

// Tries one read of the whole range first. On failure it reads in pieces that end on 4096-byte
// page boundaries and zeroes each piece it cannot read. Example: address 0x1FF0 and size 0x30 read
// 0x10 bytes up to 0x2000, then 0x20 bytes.
void PosixTarget::readMemoryPadded(uint64_t address, uint8_t* buffer, size_t size) {
  if (readDirect(address, buffer, size)) return;
  constexpr uint64_t kPage = 4096;
  for (size_t done = 0; done < size;) {
    const uint64_t at = address + done;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPage - at % kPage, size - done));
    if (!readDirect(at, buffer + done, n)) std::memset(buffer + done, 0, n);
    done += n;
  }
}

// Stops after maxModules images that passed the ELF check. Images whose first four bytes cannot be
// read, or are not the ELF magic, are skipped and do not count. An unreadable maps file reports
// errno, or ESRCH when errno is 0.
bool PosixTarget::listModules(std::vector<ModuleInfo>* modules, size_t maxModules, uint32_t* error) {
  const std::string text = procFile("maps");
  if (text.empty()) {
    *error = static_cast<uint32_t>(errno != 0 ? errno : ESRCH);
    return false;
  }
  modules->clear();
  for (const MappedImage& img : MappedImages(ParseProcMaps(text))) {
    if (modules->size() >= maxModules) break;
    char magic[4] = {0};
    if (!readMemory(img.base, magic, sizeof magic) || std::memcmp(magic, "\177ELF", 4) != 0) {
      continue;
    }
    ModuleInfo m;
    m.base = img.base;
    m.size = img.end - img.base;
    m.path = img.path;
    const size_t slash = img.path.rfind('/');
    m.baseName = slash == std::string::npos ? img.path : img.path.substr(slash + 1);
    modules->push_back(m);
  }
  return true;
}

// Only checks that the thread's /proc entry exists; it opens and keeps nothing.
bool PosixTarget::openThread(uint32_t threadId, uint32_t* error) {
  const std::string path = "/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(threadId);
  if (::access(path.c_str(), F_OK) != 0) {
    *error = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

}  // namespace crashsrv
