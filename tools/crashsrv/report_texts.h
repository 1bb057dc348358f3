// The texts of the crash report that depend only on numbers: exception names, processor
// architectures, Windows version names and the formats of the report's lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crash_platform.h"

namespace crashsrv {

// "Access violation", ...; "Unknown" for codes not in the table.
const char* ExceptionName(uint32_t code);

// "AMD64 (Intel EM64T)\n", ...; "UNKNOWN\n" for numbers without a name. Includes the newline.
const char* ArchitectureText(uint32_t architecture);

// The Windows release name: "7", "Server 2012 R2", "Server 10.0.20348", "NT 6.4", ...
std::string WindowsVersionName(uint32_t major, uint32_t minor, uint32_t build, bool server, bool r2);

// The "OS Version" text: "Windows <name> Build <build> <service pack>" on Windows, else
// "<kernel name> <release> <version>".
std::string OsVersionText(const OsVersion& version);

// Base name of the first module holding `address`, "<unknown>" when none does or its name is
// unknown.
std::string ModuleNameOf(const std::vector<ModuleInfo>& modules, uint64_t address);

// The module holding `address`, or nullptr.
const ModuleInfo* ModuleOf(const std::vector<ModuleInfo>& modules, uint64_t address);

// "EXCEPTION: %08X (%s) at %016X in %s\n".
std::string ExceptionLine(uint32_t code, uint64_t address, const std::string& module);

// One stack frame line, in the form that matches what is known about the frame.
// `moduleBase` is 0 when no module holds the pc.
std::string FrameLine(int index, const std::string& module, uint64_t moduleBase, const StackFrame& frame);

// "   %-48s %016X %10u %s\n".
std::string ModuleLine(const ModuleInfo& module);

// The report's header: "<NAME> CRASH DUMP\n<time>\n", the name in upper case.
std::string ReportHeader(const std::string& processName, const std::string& timeText);

}  // namespace crashsrv
