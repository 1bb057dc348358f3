// One crash request: freeze the target, check the directory limit, write the minidump, write
// the report, compress the dump. Every step runs even when an earlier one failed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "crash_log.h"
#include "crash_protocol.h"
#include "platform/crash_platform.h"

namespace crashsrv {

struct RequestContext {
  uint32_t targetPid = 0;
  std::string dumpDir;
  uint64_t limit = 0;
  std::time_t crashTime = 0;  // 0: take the current time
};

constexpr uint32_t kDumpTypeNormal = 0x104;  // handle data + process/thread data
constexpr uint32_t kDumpTypeFull = 0x106;    // ... + full memory

// The comment stream's text: "Version=<version>; BuildTag=<tag>".
std::string DumpComment();

// `block` is a copy of the shared section taken when the request arrived.
void ProcessCrashRequest(Platform& platform, TargetProcess& target, const CrashRequestBlock& block,
                         const RequestContext& ctx, CrashLog& log);

}  // namespace crashsrv
