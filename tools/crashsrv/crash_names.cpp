/*
 * Builds the names both sides must agree on: the shared objects keyed by the watched process id,
 * the server's log file, and the paths of one crash. Crash paths come from the dump directory, the
 * process name, the crash time and the pid. The process name is converted from the block's UTF-16
 * to UTF-8, with characters that could leave the directory replaced. FreeDumpNames then tries
 * numeric suffixes until no file of the set exists.
 */
#include "crash_names.h"

namespace crashsrv {

// For example, kind "Req" and pid 1234 give "Kavori-Crash-Req-1234". Client and server must pass
// the same kind strings and the watched process's pid.
std::string CrashObjectName(const char* kind, uint32_t pid) {
  return std::string("Kavori-Crash-") + kind + "-" + std::to_string(pid);
}

std::string LogFilePath(const std::string& dumpDir, char sep) { return dumpDir + sep + "kvcrashsrv.log"; }

namespace {

// Encodes one code point in one to four bytes. For example, U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHigh(uint16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLow(uint16_t u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

std::string ProcessNameFromBlock(const uint16_t (&name)[kProcessNameChars]) {
  std::string out;
  for (size_t i = 0; i < kProcessNameChars && name[i] != 0; ++i) {
    uint32_t cp = name[i];
    // A high surrogate followed by a low one forms one code point. For example, 0xD83D 0xDE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
    if (IsHigh(name[i]) && i + 1 < kProcessNameChars && IsLow(name[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
      ++i;
    } else if (IsHigh(name[i]) || IsLow(name[i])) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x20 || cp == 0x7F || cp == '/' || cp == '\\' || cp == ':') cp = '_';
    AppendUtf8(&out, cp);
  }
  return out.empty() ? "kavori-process" : out;
}

std::string CrashTimeStamp(std::time_t crashTime) {
  // The server is single-threaded, so the shared buffer of localtime is safe here.
  const std::tm* tm = std::localtime(&crashTime);
  char buf[64];
  if (tm == nullptr || std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", tm) == 0) return "";
  return buf;
}

namespace {

DumpNames NamesOfBase(const std::string& basePath) {
  DumpNames n;
  n.basePath = basePath;
  n.dumpFile = n.basePath + ".mdmp";
  n.compressedFile = n.dumpFile + ".gz";
  n.reportFile = n.basePath + ".info";
  return n;
}

}  // namespace

DumpNames MakeDumpNames(const std::string& dumpDir, const std::string& processName, const std::string& timeStamp,
                        uint32_t pid, char sep) {
  return NamesOfBase(dumpDir + sep + processName + "-crash-" + timeStamp + "-" + std::to_string(pid));
}

// Each candidate is checked on all three of its files. Suffixed names are always built from the
// original base, so suffix 2 gives "<base>-2" rather than "<base>-1-2".
DumpNames FreeDumpNames(const DumpNames& names, const std::function<bool(const std::string&)>& exists) {
  DumpNames n = names;
  for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
    if (!exists(n.dumpFile) && !exists(n.compressedFile) && !exists(n.reportFile)) return n;
    n = NamesOfBase(names.basePath + "-" + std::to_string(suffix));
  }
  // Every name taken: the last one is used, and its exclusive creation fails and is logged.
  return n;
}

}  // namespace crashsrv
