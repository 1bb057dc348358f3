// Writes the Microsoft minidump (MDMP) format from collected process state. Knows the file
// format only; collecting the state is the caller's business.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../../crash_protocol.h"

namespace crashsrv {

// Stream types we write.
enum MinidumpStreamType : uint32_t {
  kStreamThreadList = 3,
  kStreamModuleList = 4,
  kStreamMemoryList = 5,
  kStreamException = 6,
  kStreamSystemInfo = 7,
  kStreamMemory64List = 9,
  kStreamCommentA = 10,
  kStreamHandleData = 12,
  kStreamLinuxCpuInfo = 0x47670003,
  kStreamLinuxProcStatus = 0x47670004,
  kStreamLinuxCmdLine = 0x47670006,
  kStreamLinuxAuxv = 0x47670008,
  kStreamLinuxMaps = 0x47670009,
};

struct MemoryRange {
  uint64_t start = 0;
  uint64_t size = 0;
};

struct MinidumpThread {
  uint32_t id = 0;
  X64Context context{};
  MemoryRange stack;  // must lie inside one of the dump's memory ranges
};

struct MinidumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string path;
  std::vector<uint8_t> buildId;  // empty when unknown
};

struct MinidumpHandle {
  uint64_t handle = 0;
  std::string typeName;
  std::string objectName;
};

struct MinidumpSystemInfo {
  uint16_t architecture = 9;
  uint16_t level = 0, revision = 0;
  uint8_t processors = 0;
  uint32_t major = 0, minor = 0, build = 0;
  uint32_t platformId = 0x8201;  // Linux
  std::string csdVersion;
  char vendor[12] = {0};
};

struct MinidumpContent {
  uint32_t dumpType = 0;
  uint32_t timeStamp = 0;
  MinidumpSystemInfo system;
  std::vector<MinidumpThread> threads;
  std::vector<MinidumpModule> modules;
  std::vector<MinidumpHandle> handles;
  bool hasException = false;
  uint32_t exceptionThread = 0;
  ExceptionRecord exception{};
  X64Context exceptionContext{};
  std::vector<MemoryRange> memory;  // sorted, not overlapping
  bool memory64 = false;            // Memory64List (full dumps) instead of MemoryList
  std::string comment;              // written with its terminating zero
  struct Raw {
    uint32_t type;
    std::string bytes;
  };
  std::vector<Raw> rawStreams;  // Linux /proc files
};

// Fills `buffer` with `size` bytes of target memory at `address`; unreadable bytes are zero.
using MemoryReader = std::function<void(uint64_t address, uint8_t* buffer, size_t size)>;

// Writes the dump to `fd` from offset 0. False with errno-style `error` on a write failure.
bool WriteMinidump(int fd, const MinidumpContent& content, const MemoryReader& read, uint32_t* error);

// Sorts ranges and merges those that overlap or touch.
std::vector<MemoryRange> NormalizeRanges(std::vector<MemoryRange> ranges);

}  // namespace crashsrv
