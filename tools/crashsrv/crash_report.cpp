/*
 * Writes the text crash report by reading the frozen target's memory. The request gives the
 * faulting thread and the address of a pointer pair, which leads to the exception record and the
 * thread context. WriteCrashReport opens the file and lists the modules once, then passes them to
 * WriteException. WriteException prints the exception line and hands the context address to
 * WriteStackTrace for a walk through the symbol session. Version, architecture and module lines
 * follow.
 */
#include "crash_report.h"

#include <cstdio>
#include <vector>

#include "product_version.h"
#include "report_texts.h"

namespace crashsrv {

namespace {

std::string CrashTimeText(std::time_t t) {
  const std::tm* tm = std::localtime(&t);  // single-threaded server
  char buf[128];
  if (tm == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", tm) == 0) return "";
  return buf;
}

// The walk starts from the context copied out of the target at contextAddress. Each failure writes
// one line and ends only the trace, so the report still gets its later sections.
void WriteStackTrace(TargetProcess& target, const std::vector<ModuleInfo>& modules, const ReportInput& in,
                     uint64_t contextAddress, std::FILE* f) {
  X64Context context;
  if (!target.readMemory(contextAddress, &context, sizeof context)) {
    std::fputs("Cannot read thread context for stack trace\n", f);
    return;
  }
  std::fprintf(f, "\nFaulting thread ID: %u\nStack trace:\n", in.threadId);
  uint32_t error = 0;
  if (!target.openThread(in.threadId, &error)) {
    std::fprintf(f, "   Cannot open faulting thread (error %u)\n", error);
    return;
  }
  std::unique_ptr<SymbolSession> symbols = target.initSymbols(&error);
  if (!symbols) {
    std::fprintf(f, "   Cannot initialize symbol handler (error %u)\n", error);
    return;
  }
  int index = 0;
  symbols->walk(in.threadId, context, [&](const StackFrame& frame) {
    // Returning false stops the walk. A zero pc ends it, and the index check caps it at kMaxFrames
    // frame lines.
    if (frame.pc == 0) return false;
    const ModuleInfo* m = ModuleOf(modules, frame.pc);
    const std::string name = ModuleNameOf(modules, frame.pc);
    std::fputs(FrameLine(index, name, m != nullptr ? m->base : 0, frame).c_str(), f);
    return ++index < kMaxFrames;
  });
}

void WriteException(TargetProcess& target, const std::vector<ModuleInfo>& modules, const ReportInput& in,
                    std::FILE* f) {
  ExceptionPointers pointers{};
  // A zero address means the request carries no pointers, so no read at address 0 is attempted.
  if (in.exceptionPointers == 0 || !target.readMemory(in.exceptionPointers, &pointers, sizeof pointers)) {
    std::fputs("Cannot get exception pointers\n", f);
    return;
  }
  ExceptionRecord record;
  if (target.readMemory(pointers.exceptionRecord, &record, sizeof record)) {
    std::fputs(
        ExceptionLine(record.exceptionCode, record.exceptionAddress, ModuleNameOf(modules, record.exceptionAddress))
            .c_str(),
        f);
  } else {
    std::fputs("Cannot read exception record\n", f);
  }
  WriteStackTrace(target, modules, in, pointers.contextRecord, f);
}

}  // namespace

void WriteCrashReport(Platform& platform, TargetProcess& target, CrashLog& log, const ReportInput& in) {
  log.write("Writing info file %s", in.path.c_str());
  uint32_t error = 0;
  std::FILE* f = platform.createNewFile(in.path, false, &error);
  if (f == nullptr) return;

  std::vector<ModuleInfo> modules;
  // On failure the list is emptied, so no partial list is printed or used to name addresses.
  // Lookups then find no module.
  if (!target.listModules(&modules, kMaxModules, &error)) {
    log.write("Cannot get list of modules from crashed process (error %u)", error);
    modules.clear();
  }

  std::fputs(ReportHeader(platform.upperCase(in.processName), CrashTimeText(in.crashTime)).c_str(), f);
  if (!in.limitMessage.empty()) std::fprintf(f, "\n*** %s ***\n\n", in.limitMessage.c_str());
  WriteException(target, modules, in, f);

  OsVersion os;
  const std::string osText = platform.osVersion(&os) ? OsVersionText(os) : "";
  std::fprintf(f, "\nKavori Version: %s\nKavori Build Tag: %s\nOS Version: %s\n", kProductVersion, kBuildTag,
               osText.c_str());
  std::fprintf(f, "Processor architecture: %s", ArchitectureText(platform.processorArchitecture()));

  if (!modules.empty()) {
    std::fputs("\nModules:\n", f);
    for (const ModuleInfo& m : modules) std::fputs(ModuleLine(m).c_str(), f);
  }
  std::fclose(f);
}

}  // namespace crashsrv
