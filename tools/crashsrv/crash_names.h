// Names of the shared objects, the log file and the files of one crash.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "crash_protocol.h"

namespace crashsrv {

// "Kavori-Crash-<kind>-<pid>"; the platform adds its namespace prefix.
std::string CrashObjectName(const char* kind, uint32_t pid);

// "<dir><sep>kvcrashsrv.log".
std::string LogFilePath(const std::string& dumpDir, char sep);

// The block's UTF-16 process name as UTF-8, at most 64 units, "kavori-process" when empty.
// Path separators, ':' and control characters become '_' so the name cannot leave the
// directory (nor, on Windows, name an alternate data stream that the size limit never sees).
std::string ProcessNameFromBlock(const uint16_t (&name)[kProcessNameChars]);

// Local time as "%Y%m%d-%H%M%S".
std::string CrashTimeStamp(std::time_t crashTime);

struct DumpNames {
  std::string basePath;        // <dir><sep><name>-crash-<stamp>-<pid>
  std::string dumpFile;        // .mdmp
  std::string compressedFile;  // .mdmp.gz
  std::string reportFile;      // .info
};

DumpNames MakeDumpNames(const std::string& dumpDir, const std::string& processName, const std::string& timeStamp,
                        uint32_t pid, char sep);

// `names` when none of its three files exists, else the names of "<base>-1", "<base>-2", ...
// (up to kMaxNameSuffix) with the first suffix whose three files are all free, so that an
// earlier crash's files, or anything planted under the next name, are never written over.
constexpr int kMaxNameSuffix = 1000;
DumpNames FreeDumpNames(const DumpNames& names, const std::function<bool(const std::string&)>& exists);

}  // namespace crashsrv
