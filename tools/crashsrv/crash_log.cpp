#include "crash_log.h"

#include <cstdarg>
#include <cstdio>

namespace crashsrv {

std::string FormatLogPrefix(const std::tm& localTime, uint32_t pid) {
  char stamp[64];
  if (std::strftime(stamp, sizeof stamp, "%Y.%m.%d %H:%M:%S", &localTime) == 0) stamp[0] = 0;
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%s [%6u] ", stamp, pid);
  return prefix;
}

void CrashLog::write(const char* format, ...) {
  // The dump directory may be writable by others: a link planted at the log's name is not
  // followed.
  std::FILE* f = m_platform.appendLogFile(m_path);
  if (f == nullptr) return;
  const std::time_t now = std::time(nullptr);
  const std::tm* tm = std::localtime(&now);  // single-threaded server
  std::tm local{};
  if (tm != nullptr) local = *tm;
  std::fputs(FormatLogPrefix(local, m_pid).c_str(), f);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(f, format, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

}  // namespace crashsrv
