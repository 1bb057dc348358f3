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
      : m_platform(platform), m_path(std::move(path)), m_pid(pid) {}

  // printf-style message; a newline is appended.
  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& path() const { return m_path; }

private:
  Platform& m_platform;
  std::string m_path;
  uint32_t m_pid;
};

}  // namespace crashsrv
