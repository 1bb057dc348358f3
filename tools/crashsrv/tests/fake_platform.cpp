/*
 * Implements the scripted test doubles: FakeTarget answers each process call from flags and data
 * set by the test beforehand, and records what the code under test passed in (the excepted thread,
 * the dump parameters, the number of dump calls). FakePlatform instead does real file operations,
 * so created, refused and removed files can be checked on disk. writeMinidump casts its file to
 * FakeDumpFile, so that file must come from FakePlatform::createDumpFile.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace crashsrv {

namespace fs = std::filesystem;

bool FakeTarget::freezeThreadsExcept(uint32_t tid, uint32_t* error) {
  frozenExcept = tid;
  *error = freezeError;
  return freezeOk;
}

// Lookup is by exact start address: a read that starts inside a stored block, or is longer than
// it, fails.
bool FakeTarget::readMemory(uint64_t address, void* buffer, size_t size) {
  auto it = memory.find(address);
  if (it == memory.end() || it->second.size() < size) return false;
  std::memcpy(buffer, it->second.data(), size);
  return true;
}

bool FakeTarget::listModules(std::vector<ModuleInfo>* out, size_t max, uint32_t* error) {
  *error = 299;
  if (!modulesOk) return false;
  // Copies at most max modules from the front, e.g. four scripted modules with max 2 give the
  // first two.
  out->assign(modules.begin(), modules.begin() + std::min(max, modules.size()));
  return true;
}

bool FakeTarget::writeMinidump(DumpFile& file, const DumpParameters& params, uint32_t* error) {
  ++dumpCalls;
  dumpParams = params;
  std::FILE* f = static_cast<FakeDumpFile&>(file).file;
  // Even a failing writer may have written part of the file.
  std::fwrite(dumpBytes.data(), 1, dumpOk ? dumpBytes.size() : 100, f);
  *error = dumpError;
  return dumpOk;
}

bool FakeTarget::openThread(uint32_t, uint32_t* error) {
  *error = 87;
  return threadOk;
}

namespace {

class FakeSymbols : public SymbolSession {
public:
  explicit FakeSymbols(const std::vector<StackFrame>& frames) : m_frames(frames) {}
  // Ignores the thread and context and hands over the scripted frames in order until the callback
  // returns false.
  void walk(uint32_t, const X64Context&, const std::function<bool(const StackFrame&)>& onFrame) override {
    for (const StackFrame& f : m_frames) {
      if (!onFrame(f)) return;
    }
  }

private:
  std::vector<StackFrame> m_frames;
};

}  // namespace

std::unique_ptr<SymbolSession> FakeTarget::initSymbols(uint32_t* error) {
  *error = 126;
  if (!symbolsOk) return nullptr;
  return std::make_unique<FakeSymbols>(frames);
}

bool FakePlatform::listDirectory(const std::string& dir, std::vector<DirEntry>* entries) {
  ++listCalls;
  std::error_code ec;
  entries->clear();
  // The error_code overload makes a missing directory end the loop and return false instead of
  // throwing.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    DirEntry d;
    d.name = e.path().filename().string();
    d.isDirectory = e.is_directory();
    d.size = d.isDirectory ? 0 : e.file_size();
    entries->push_back(d);
  }
  return !ec;
}

// "x": created new, as the real platforms do (fails on any existing name, links included).
std::unique_ptr<DumpFile> FakePlatform::createDumpFile(const std::string& path, uint32_t* error) {
  std::FILE* f = createOk ? std::fopen(path.c_str(), "wbx") : nullptr;
  if (f == nullptr) {
    *error = 13;
    return nullptr;
  }
  return std::make_unique<FakeDumpFile>(f);
}

std::FILE* FakePlatform::createNewFile(const std::string& path, bool, uint32_t* error) {
  // An empty ending refuses nothing; otherwise any path ending in it fails without touching the
  // disk.
  const bool refused = !failNewFileEnding.empty() && path.size() >= failNewFileEnding.size() &&
                       path.compare(path.size() - failNewFileEnding.size(), std::string::npos, failNewFileEnding) == 0;
  std::FILE* f = nullptr;
  if (!refused)
    f = std::fopen(newFileStandIn.empty() ? path.c_str() : newFileStandIn.c_str(),
                   newFileStandIn.empty() ? "wbx" : "wb");
  if (f == nullptr) *error = 13;
  return f;
}

// symlink_status makes a dangling link count as existing.
bool FakePlatform::fileExists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

}  // namespace crashsrv
