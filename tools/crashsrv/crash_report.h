// The ".info" crash report: exception, faulting thread's stack, versions, architecture and
// modules, written while the target is still frozen.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "crash_log.h"
#include "platform/crash_platform.h"

namespace crashsrv {

struct ReportInput {
  std::string path;
  std::string processName;
  std::time_t crashTime = 0;
  std::string limitMessage;  // empty unless the limit stopped the dump
  uint32_t threadId = 0;
  uint64_t exceptionPointers = 0;
};

constexpr size_t kMaxModules = 4096;
constexpr int kMaxFrames = 256;

// Writes the report. Each piece of information that cannot be had is replaced by a line that
// says so; only a report file that cannot be opened is skipped.
void WriteCrashReport(Platform& platform, TargetProcess& target, CrashLog& log, const ReportInput& input);

}  // namespace crashsrv
