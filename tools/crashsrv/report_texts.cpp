/*
 * Builds the fixed texts of the crash report from numbers alone: name lookups for exception codes
 * and processor architectures, Windows release names, and printf-style formatters for the
 * exception, frame, module and header lines. Every formatter goes through Format, which returns a
 * std::string of any length. The module lookups scan the list in order and return the first module
 * whose range holds the address.
 */
#include "report_texts.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace crashsrv {

namespace {

// One row of the exception-name table, matched by exact code.
struct CodeName {
  uint32_t code;
  const char* name;
};

// Names as the product has always printed them, spelling included.
constexpr CodeName kExceptionNames[] = {
    {0xC0000005, "Access violation"},
    {0xC000008C, "Array bounds exceeded"},
    {0x80000003, "Breakpoint"},
    {0x80000002, "Alignment error"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "Floating point overflow"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "Floating point underflow"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000006, "Page error"},
    {0xC0000094, "Divide by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC0000026, "Invalid disposition"},
    {0xC0000025, "Non-continuable exception"},
    {0xC0000096, "Priveledged instruction"},
    {0x80000004, "Single step"},
    {0xC00000FD, "Stack overflow"},
};

// Lets the compiler check each call's arguments against its format string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // The first attempt uses the stack buffer. vsnprintf returns the full length the text needs, not
  // just what fit.
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return "";
  // A 40-character result fits and is copied directly. A 2000-character result makes n 2000, so a
  // buffer of 2001 is formatted again from a restarted va_list and then trimmed to 2000. A
  // negative n yields an empty string.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(&big[0], big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace

const char* ExceptionName(uint32_t code) {
  // Linear scan in table order; the first matching code wins.
  for (const CodeName& e : kExceptionNames) {
    if (e.code == code) return e.name;
  }
  return "Unknown";
}

const char* ArchitectureText(uint32_t architecture) {
  switch (architecture) {
    case 0: return "Intel x86\n";
    case 1: return "MIPS\n";
    case 2: return "ALPHA\n";
    case 3: return "PowerPC\n";
    case 6: return "Intel IA-64\n";
    case 9: return "AMD64 (Intel EM64T)\n";
    case 10: return "Intel x86 on Win64\n";
    default: return "UNKNOWN\n";
  }
}

std::string WindowsVersionName(uint32_t major, uint32_t minor, uint32_t build, bool server, bool r2) {
  if (major == 5) {
    if (minor == 0) return "2000";
    if (minor == 1) return "XP";
    if (minor == 2) return r2 ? "Server 2003 R2" : "Server 2003";
    return Format("NT %u.%u", major, minor);
  }
  if (major == 6) {
    // Indexed by minor version 0 to 3. A minor above 3 under major 6 falls through to the generic
    // "NT 6.x" form.
    static const char* const kWorkstation[] = {"Vista", "7", "8", "8.1"};
    static const char* const kServer[] = {"Server 2008", "Server 2008 R2", "Server 2012", "Server 2012 R2"};
    if (minor <= 3) return server ? kServer[minor] : kWorkstation[minor];
  }
  if (major == 10 && minor == 0) {
    if (!server) return "10";
    // Builds up to 14393 are Server 2016 and builds up to 17763 are Server 2019. Later builds
    // print the number instead, e.g. 20348 gives "Server 10.0.20348".
    if (build <= 14393) return "Server 2016";
    if (build <= 17763) return "Server 2019";
    return Format("Server %d.%d.%d", 10, 0, static_cast<int>(build));
  }
  return Format("NT %d.%d", static_cast<int>(major), static_cast<int>(minor));
}

std::string OsVersionText(const OsVersion& v) {
  if (v.isWindows) {
    return Format("Windows %s Build %d %s", WindowsVersionName(v.major, v.minor, v.build, v.server, v.r2).c_str(),
                  static_cast<int>(v.build), v.servicePack.c_str());
  }
  // Other systems show the kernel's name, release and version, joined by single spaces.
  return v.kernelName + " " + v.kernelRelease + " " + v.kernelVersion;
}

const ModuleInfo* ModuleOf(const std::vector<ModuleInfo>& modules, uint64_t address) {
  for (const ModuleInfo& m : modules) {
    // Subtracting the base instead of adding the size avoids overflow at the top of the address
    // space. A module of size 0 never matches.
    if (address >= m.base && address - m.base < m.size) return &m;
  }
  return nullptr;
}

std::string ModuleNameOf(const std::vector<ModuleInfo>& modules, uint64_t address) {
  const ModuleInfo* m = ModuleOf(modules, address);
  // Both no matching module and a module with an empty base name give "<unknown>".
  if (m == nullptr || m->baseName.empty()) return "<unknown>";
  return m->baseName;
}

std::string ExceptionLine(uint32_t code, uint64_t address, const std::string& module) {
  return Format("EXCEPTION: %08X (%s) at %016" PRIX64 " in %s\n", code, ExceptionName(code), address, module.c_str());
}

std::string FrameLine(int index, const std::string& module, uint64_t moduleBase, const StackFrame& f) {
  if (f.hasSymbol && f.hasLine) {
    // The three formats share the index, module and pc. They differ only in whether
    // symbol+displacement and source:line appear.
    return Format("   %2d  %s!%s+0x%" PRIx64 "  (%s:%u)  [0x%016" PRIx64 "]\n", index, module.c_str(), f.symbol.c_str(),
                  f.displacement, f.sourceFile.c_str(), f.line, f.pc);
  }
  if (f.hasSymbol) {
    return Format("   %2d  %s!%s+0x%" PRIx64 "  [0x%016" PRIx64 "]\n", index, module.c_str(), f.symbol.c_str(),
                  f.displacement, f.pc);
  }
  // Without a module base the offset prints as 0; the raw pc still appears in brackets.
  const uint64_t offset = moduleBase != 0 ? f.pc - moduleBase : 0;
  return Format("   %2d  %s+0x%" PRIx64 "  [0x%016" PRIx64 "]\n", index, module.c_str(), offset, f.pc);
}

std::string ModuleLine(const ModuleInfo& m) {
  // Names are padded to 48 columns; a longer name pushes the rest of the line to the right.
  const std::string name = m.baseName.empty() ? "<unnamed>" : m.baseName;
  return Format("   %-48s %016" PRIX64 " %10u %s\n", name.c_str(), m.base, static_cast<unsigned>(m.size),
                m.path.c_str());
}

std::string ReportHeader(const std::string& processName, const std::string& timeText) {
  std::string upper = processName;
  // Upper-cases each byte, e.g. "crash_target" becomes "CRASH_TARGET". The cast to unsigned char
  // keeps bytes above 127 within std::toupper's valid input.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper + " CRASH DUMP\n" + timeText + "\n";
}

}  // namespace crashsrv
