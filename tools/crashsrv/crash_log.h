// The server's log file: one line per message, "<local time> [<pid padded to 6>] <message>".
// Each message opens the file for appending and closes it again, so the log survives whatever
// happens to the server afterwards; a message that cannot be written is dropped.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/crash_platform.h"

namespace crashsrv {

// "%Y.%m.%d %H:%M:%S [%6u] " for the given local time and process id.
std::string FormatLogPrefix(const std::tm& localTime, uint32_t pid);

class CrashLog {
public:
  CrashLog(Platform& platform, std::string path, uint32_t pid)
      : platform_(platform), path_(std::move(path)), pid_(pid) {}

  // printf-style message; a newline is appended.
  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& path() const { return path_; }

private:
  Platform& platform_;
  std::string path_;
  uint32_t pid_;
};

}  // namespace crashsrv
