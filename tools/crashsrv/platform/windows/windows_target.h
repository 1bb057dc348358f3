// The watched process on Windows: a process handle with full access; the toolhelp snapshot
// freezes its threads, ReadProcessMemory reads it, the process status calls list its modules and
// the debugging library (dbghelp) writes the minidump and walks the stack.
#pragma once

#include <windows.h>

#include "../crash_platform.h"

namespace crashsrv {

class WindowsDumpFile : public DumpFile {
public:
  explicit WindowsDumpFile(HANDLE file) : m_file(file) {}
  ~WindowsDumpFile() override { CloseHandle(m_file); }
  HANDLE handle() const { return m_file; }

private:
  HANDLE m_file;
};

class WindowsTarget : public TargetProcess {
public:
  WindowsTarget(HANDLE process, uint32_t pid) : m_process(process), m_pid(pid) {}
  ~WindowsTarget() override;

  uint32_t id() const override { return m_pid; }
  HANDLE handle() const { return m_process; }

  bool freezeThreadsExcept(uint32_t exceptThread, uint32_t* error) override;
  bool readMemory(uint64_t address, void* buffer, size_t size) override;
  bool listModules(std::vector<ModuleInfo>* modules, size_t maxModules, uint32_t* error) override;
  bool writeMinidump(DumpFile& file, const DumpParameters& params, uint32_t* error) override;
  bool openThread(uint32_t threadId, uint32_t* error) override;
  std::unique_ptr<SymbolSession> initSymbols(uint32_t* error) override;

private:
  HANDLE m_process;
  uint32_t m_pid;
  HANDLE m_thread = nullptr;  // the faulting thread, opened for the stack walk
};

}  // namespace crashsrv
