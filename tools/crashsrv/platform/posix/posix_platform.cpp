// The crash server's platform on Linux: POSIX shared memory and named semaphores for the shared
// objects, a pidfd for the target, plain files for the rest.
#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "posix_target.h"

namespace crashsrv {

namespace {

// How long one wait for "Req" lasts before the target's liveness is checked again.
constexpr long kWaitSliceNs = 50 * 1000 * 1000;

uint32_t Errno() { return static_cast<uint32_t>(errno); }

// O_EXCL refuses any existing name, links included; O_NOFOLLOW says the same for a link even
// where O_EXCL would not be honoured.
int OpenNew(const std::string& path, uint32_t* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) *error = Errno();
  return fd;
}

class PosixSection : public SharedSection {
public:
  explicit PosixSection(int fd) : m_fd(fd) {}
  ~PosixSection() override {
    if (m_view != nullptr) ::munmap(m_view, m_size);
    ::close(m_fd);
  }
  const void* map(size_t size, uint32_t* error) override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
      *error = Errno();
      return nullptr;
    }
    // Mapping past the end of a too small object would fault on access instead of failing here.
    if (st.st_size < static_cast<off_t>(size)) {
      *error = EINVAL;
      return nullptr;
    }
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED) {
      *error = Errno();
      return nullptr;
    }
    m_view = p;
    m_size = size;
    return p;
  }

private:
  int m_fd;
  void* m_view = nullptr;
  size_t m_size = 0;
};

class PosixEvent : public Event {
public:
  explicit PosixEvent(sem_t* sem) : m_sem(sem) {}
  ~PosixEvent() override { ::sem_close(m_sem); }
  bool set() override {
    // Binary: a second set before the wait has no further effect.
    int value = 0;
    if (::sem_getvalue(m_sem, &value) == 0 && value > 0) return true;
    return ::sem_post(m_sem) == 0;
  }
  sem_t* sem() const { return m_sem; }

private:
  sem_t* m_sem;
};

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

class PosixPlatform : public Platform {
public:
  bool commandLine(int argc, char** argv, std::vector<std::string>* items) override {
    items->assign(argv, argv + argc);
    return argc > 0;
  }
  uint32_t currentProcessId() override { return static_cast<uint32_t>(::getpid()); }
  char pathSeparator() const override { return '/'; }
  std::string nativeObjectName(const std::string& name) const override { return "/" + name; }

  std::unique_ptr<TargetProcess> openProcess(uint32_t pid, uint32_t* error) override {
    if (pid == 0 || pid > 0x7FFFFFFF) {
      *error = ESRCH;
      return nullptr;
    }
    const pid_t p = static_cast<pid_t>(pid);
    const int fd = OpenPidfd(p);
    if (fd < 0 && errno != ENOSYS) {
      *error = Errno();
      return nullptr;
    }
    if (fd < 0 && ::kill(p, 0) != 0 && errno != EPERM) {
      *error = Errno();
      return nullptr;
    }
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<PosixTarget>(p, fd);
  }

  std::unique_ptr<SharedSection> openSection(const std::string& name, uint32_t* error) override {
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
      *error = Errno();
      return nullptr;
    }
    return std::make_unique<PosixSection>(fd);
  }

  std::unique_ptr<Event> openEvent(const std::string& name, EventAccess, uint32_t* error) override {
    sem_t* sem = ::sem_open(name.c_str(), 0);
    if (sem == SEM_FAILED) {
      *error = Errno();
      return nullptr;
    }
    return std::make_unique<PosixEvent>(sem);
  }

  WaitResult waitForRequest(Event& request, TargetProcess& target, uint32_t* error) override {
    sem_t* sem = static_cast<PosixEvent&>(request).sem();
    PosixTarget& t = static_cast<PosixTarget&>(target);
    for (;;) {
      timespec until{};
      ::clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_nsec += kWaitSliceNs;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
      if (::sem_clockwait(sem, CLOCK_MONOTONIC, &until) == 0) return WaitResult::Request;
      if (errno == EINTR) continue;
      if (errno != ETIMEDOUT) {
        *error = Errno();
        return WaitResult::Failed;
      }
      if (!t.alive()) {
        // A request posted just before the end still counts.
        if (::sem_trywait(sem) == 0) return WaitResult::Request;
        return WaitResult::TargetExited;
      }
    }
  }

  bool listDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    entries->clear();
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
      DirEntry entry;
      entry.name = name;
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      entries->push_back(entry);
    }
    ::closedir(d);
    return true;
  }

  std::unique_ptr<DumpFile> createDumpFile(const std::string& path, uint32_t* error) override {
    const int fd = OpenNew(path, error);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixDumpFile>(fd);
  }

  std::FILE* createNewFile(const std::string& path, bool binary, uint32_t* error) override {
    (void)binary;  // no text mode here
    const int fd = OpenNew(path, error);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
      *error = Errno();
      ::close(fd);
    }
    return f;
  }

  std::FILE* appendLogFile(const std::string& path) override {
    // The log is best effort and must never hold the server up: a FIFO planted at its name
    // would block open() until a reader came (and the crashed program would get no dump), so
    // the name is opened without waiting and used only when it is a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "a");
    if (f == nullptr) ::close(fd);
    return f;
  }

  bool fileExists(const std::string& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  bool removeFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool osVersion(OsVersion* v) override {
    utsname u{};
    if (::uname(&u) != 0) return false;
    v->isWindows = false;
    v->kernelName = u.sysname;
    v->kernelRelease = u.release;
    v->kernelVersion = u.version;
    return true;
  }

  uint32_t processorArchitecture() override {
    utsname u{};
    if (::uname(&u) != 0) return 0xFFFF;
    const std::string m = u.machine;
    if (m == "x86_64") return 9;
    if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return 0;
    if (m == "aarch64") return 12;
    return 0xFFFF;  // unknown
  }
};

}  // namespace

std::unique_ptr<Platform> CreatePlatform() { return std::make_unique<PosixPlatform>(); }

}  // namespace crashsrv
