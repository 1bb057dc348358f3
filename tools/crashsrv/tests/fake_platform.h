// A platform whose target process is a script: tests set what each call returns. Files are
// real, in a temporary directory, so the request's file handling is exercised for real.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/crash_platform.h"

namespace crashsrv {

class FakeDumpFile : public DumpFile {
public:
  explicit FakeDumpFile(std::FILE* f) : file(f) {}
  ~FakeDumpFile() override { std::fclose(file); }
  std::FILE* file;
};

class FakeTarget : public TargetProcess {
public:
  uint32_t pid = 4120;
  bool freezeOk = true;
  uint32_t freezeError = 3;
  bool modulesOk = true;
  std::vector<ModuleInfo> modules;
  bool dumpOk = true;
  uint32_t dumpError = 5;
  std::string dumpBytes = std::string(40000, 'M');
  bool threadOk = true;
  bool symbolsOk = true;
  std::vector<StackFrame> frames;
  // Target memory: address -> bytes.
  std::map<uint64_t, std::string> memory;
  // What the request handed over.
  uint32_t frozenExcept = 0;
  DumpParameters dumpParams;
  int dumpCalls = 0;

  void put(uint64_t address, const void* data, size_t size) {
    memory[address] = std::string(static_cast<const char*>(data), size);
  }

  uint32_t id() const override { return pid; }
  bool freezeThreadsExcept(uint32_t tid, uint32_t* error) override;
  bool readMemory(uint64_t address, void* buffer, size_t size) override;
  bool listModules(std::vector<ModuleInfo>* out, size_t max, uint32_t* error) override;
  bool writeMinidump(DumpFile& file, const DumpParameters& params, uint32_t* error) override;
  bool openThread(uint32_t, uint32_t* error) override;
  std::unique_ptr<SymbolSession> initSymbols(uint32_t* error) override;
};

class FakePlatform : public Platform {
public:
  int listCalls = 0;
  bool createOk = true;
  // createNewFile fails (error 13) for paths with this ending, e.g. ".info".
  std::string failNewFileEnding;
  // When set, createNewFile opens this file instead (e.g. "/dev/full" for write errors).
  std::string newFileStandIn;

  bool commandLine(int argc, char** argv, std::vector<std::string>* items) override {
    items->assign(argv, argv + argc);
    return true;
  }
  uint32_t currentProcessId() override { return 77; }
  char pathSeparator() const override { return '/'; }
  std::string nativeObjectName(const std::string& name) const override { return name; }
  std::unique_ptr<TargetProcess> openProcess(uint32_t, uint32_t*) override { return nullptr; }
  std::unique_ptr<SharedSection> openSection(const std::string&, uint32_t*) override { return nullptr; }
  std::unique_ptr<Event> openEvent(const std::string&, EventAccess, uint32_t*) override { return nullptr; }
  WaitResult waitForRequest(Event&, TargetProcess&, uint32_t*) override { return WaitResult::Failed; }
  bool listDirectory(const std::string& dir, std::vector<DirEntry>* entries) override;
  std::unique_ptr<DumpFile> createDumpFile(const std::string& path, uint32_t* error) override;
  std::FILE* createNewFile(const std::string& path, bool binary, uint32_t* error) override;
  std::FILE* appendLogFile(const std::string& path) override { return std::fopen(path.c_str(), "a"); }
  bool fileExists(const std::string& path) override;
  bool removeFile(const std::string& path) override { return std::remove(path.c_str()) == 0; }
  bool osVersion(OsVersion* v) override {
    v->isWindows = true;
    v->major = 6;
    v->minor = 1;
    v->build = 7601;
    v->servicePack = "Service Pack 1";
    return true;
  }
  uint32_t processorArchitecture() override { return 9; }
};

}  // namespace crashsrv
