// The watched process on Linux: ptrace freezes its threads, process_vm_readv (or
// /proc/PID/mem) reads its memory, /proc/PID/maps lists its images.
#pragma once

#include <sys/types.h>

#include <map>

#include "../crash_platform.h"
#include "proc_maps.h"

namespace crashsrv {

class PosixDumpFile : public DumpFile {
public:
  explicit PosixDumpFile(int fd) : m_fd(fd) {}
  ~PosixDumpFile() override;
  int fd() const { return m_fd; }

private:
  int m_fd;
};

class PosixTarget : public TargetProcess {
public:
  // `pidfd` may be -1 when the kernel has no pidfd; the target then owns nothing.
  PosixTarget(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
  ~PosixTarget() override;

  uint32_t id() const override { return static_cast<uint32_t>(m_pid); }
  int pidfd() const { return m_pidfd; }
  // True while the process has not ended (a zombie has ended).
  bool alive() const;

  bool freezeThreadsExcept(uint32_t exceptThread, uint32_t* error) override;
  bool readMemory(uint64_t address, void* buffer, size_t size) override;
  bool listModules(std::vector<ModuleInfo>* modules, size_t maxModules, uint32_t* error) override;
  bool writeMinidump(DumpFile& file, const DumpParameters& params, uint32_t* error) override;
  bool openThread(uint32_t threadId, uint32_t* error) override;
  std::unique_ptr<SymbolSession> initSymbols(uint32_t* error) override;

  // Reads what it can; unreadable pages are zero.
  void readMemoryPadded(uint64_t address, uint8_t* buffer, size_t size);
  // Threads of the process, from /proc/PID/task. False when the directory cannot be read.
  bool listThreads(std::vector<pid_t>* tids, uint32_t* error) const;
  // Text of /proc/PID/<name>, empty when it cannot be read.
  std::string procFile(const char* name) const;

private:
  bool stopThread(pid_t tid);
  bool readDirect(uint64_t address, void* buffer, size_t size);

  pid_t m_pid;
  int m_pidfd;
  int m_memFd = -1;
  // Frozen threads with their registers captured when they stopped.
  std::map<pid_t, X64Context> m_frozen;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The GNU build id of an ELF file on disk; empty when it has none or cannot be read.
std::vector<uint8_t> ReadBuildId(const std::string& path);

}  // namespace crashsrv
