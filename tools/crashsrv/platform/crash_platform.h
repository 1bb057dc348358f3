// The crash server's view of the operating system: process, shared memory, events, files,
// dumps, symbols and system information. The server's logic calls only this interface; each
// platform implements it in its own folder (posix/, windows/) and provides CreatePlatform().
//
// Error numbers are the platform's own (errno on POSIX) and only ever end up in log lines and
// report lines. Every object here is used from the server's single thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../crash_protocol.h"

namespace crashsrv {

// A loaded module of the target, as the report lists it.
struct ModuleInfo {
  uint64_t base = 0;
  uint64_t size = 0;     // image size; base + size is the first address past the module
  std::string baseName;  // empty when it could not be read
  std::string path;      // empty when it could not be read
};

// One frame of the faulting thread's stack, with what the symbol lookup found.
struct StackFrame {
  uint64_t pc = 0;
  bool hasSymbol = false;
  std::string symbol;         // demangled
  uint64_t displacement = 0;  // pc minus the symbol's start
  bool hasLine = false;
  std::string sourceFile;
  uint32_t line = 0;
};

// Operating system identity. Windows fills the version numbers; other systems fill the
// kernel's name, release and version texts.
struct OsVersion {
  bool isWindows = false;
  uint32_t major = 0, minor = 0, build = 0;
  bool server = false;
  bool r2 = false;
  std::string servicePack;
  std::string kernelName, kernelRelease, kernelVersion;
};

// What the dump writer needs besides the target.
struct DumpParameters {
  uint32_t dumpType = 0;           // 0x104, or 0x106 with full memory
  uint32_t threadId = 0;           // faulting thread
  uint64_t exceptionPointers = 0;  // address in the target, may be 0
  std::string comment;             // narrow comment stream, written with its terminating zero
};

// A file the minidump is written into; closed by its destructor.
class DumpFile {
public:
  virtual ~DumpFile() = default;
};

// The symbol handler attached to the target for one stack walk.
class SymbolSession {
public:
  virtual ~SymbolSession() = default;
  // Walks the stack of thread `threadId` starting from `context`, calling `onFrame` for each
  // frame from the innermost outwards until it returns false, the walk ends or a frame's pc is 0.
  virtual void walk(uint32_t threadId, const X64Context& context,
                    const std::function<bool(const StackFrame&)>& onFrame) = 0;
};

// The watched process, opened for reading and freezing. Closed by its destructor.
class TargetProcess {
public:
  virtual ~TargetProcess() = default;
  virtual uint32_t id() const = 0;
  // Stops every thread but `exceptThread`; they stay stopped while this object lives.
  // False (with error) only when the threads could not be listed at all.
  virtual bool freezeThreadsExcept(uint32_t exceptThread, uint32_t* error) = 0;
  // Copies exactly `size` bytes from the target's address space, or fails.
  virtual bool readMemory(uint64_t address, void* buffer, size_t size) = 0;
  // Modules in address order, at most `maxModules`.
  virtual bool listModules(std::vector<ModuleInfo>* modules, size_t maxModules, uint32_t* error) = 0;
  // Writes a minidump into `file`. On failure the caller removes the file.
  virtual bool writeMinidump(DumpFile& file, const DumpParameters& params, uint32_t* error) = 0;
  // Checks that the thread exists and may be inspected.
  virtual bool openThread(uint32_t threadId, uint32_t* error) = 0;
  virtual std::unique_ptr<SymbolSession> initSymbols(uint32_t* error) = 0;
};

class SharedSection {
public:
  virtual ~SharedSection() = default;
  // Maps `size` bytes read-only; the pointer stays valid while this object lives.
  virtual const void* map(size_t size, uint32_t* error) = 0;
};

class Event {
public:
  virtual ~Event() = default;
  virtual bool set() = 0;
};

enum class EventAccess { Wait, Set };
enum class WaitResult { Request, TargetExited, Failed };

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  uint64_t size = 0;
};

class Platform {
public:
  virtual ~Platform() = default;

  // The command line split into items, program name first. False when it cannot be split.
  virtual bool commandLine(int argc, char** argv, std::vector<std::string>* items) = 0;
  virtual uint32_t currentProcessId() = 0;
  virtual char pathSeparator() const = 0;
  // The platform's name for a named object ("Kavori-Crash-Req-4120" becomes
  // "/Kavori-Crash-Req-4120" on POSIX and "Local\Kavori-Crash-Req-4120" on Windows).
  virtual std::string nativeObjectName(const std::string& name) const = 0;
  // `text` (UTF-8) in upper case by the system's rules; plain ASCII rules unless overridden.
  virtual std::string upperCase(const std::string& text) const {
    std::string upper = text;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }

  virtual std::unique_ptr<TargetProcess> openProcess(uint32_t pid, uint32_t* error) = 0;
  virtual std::unique_ptr<SharedSection> openSection(const std::string& name, uint32_t* error) = 0;
  virtual std::unique_ptr<Event> openEvent(const std::string& name, EventAccess access, uint32_t* error) = 0;
  // Blocks until `request` is set or the target ends, whichever comes first.
  virtual WaitResult waitForRequest(Event& request, TargetProcess& target, uint32_t* error) = 0;

  // Files. The dump directory may be writable by others, so every file the server writes is
  // created new: creation fails when anything, a symbolic link included, already has the name.
  // An existing file is never overwritten and a planted link is never followed.
  virtual bool listDirectory(const std::string& dir, std::vector<DirEntry>* entries) = 0;
  virtual std::unique_ptr<DumpFile> createDumpFile(const std::string& path, uint32_t* error) = 0;
  // A new file opened for writing (binary, or the platform's text mode); the caller fcloses it.
  virtual std::FILE* createNewFile(const std::string& path, bool binary, uint32_t* error) = 0;
  // The server's log, opened for appending and created when missing, never through a symbolic
  // link (nullptr then: the message is dropped). The caller fcloses it.
  virtual std::FILE* appendLogFile(const std::string& path) = 0;
  // True when an entry of any kind (a dangling symbolic link too) has this name.
  virtual bool fileExists(const std::string& path) = 0;
  virtual bool removeFile(const std::string& path) = 0;

  // System information.
  virtual bool osVersion(OsVersion* version) = 0;
  virtual uint32_t processorArchitecture() = 0;
};

// The platform this build runs on.
std::unique_ptr<Platform> CreatePlatform();

}  // namespace crashsrv
