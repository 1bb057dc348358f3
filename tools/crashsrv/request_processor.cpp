/*
 * Handles one crash request from start to finish. It picks free dump and report names, freezes the
 * target's other threads, checks the dump directory against its size limit, and writes the
 * minidump unless the limit is reached. It then writes the text report and finally gzips the dump.
 * Failures are logged and the next step still runs, so a report appears even when no dump could be
 * written.
 */
#include "request_processor.h"

#include <cinttypes>
#include <vector>

#include "crash_names.h"
#include "crash_report.h"
#include "dump_limit.h"
#include "gzip_file.h"
#include "product_version.h"

namespace crashsrv {

// The dump's comment stream carries this text, and the stream also holds the terminating zero.
std::string DumpComment() { return std::string("Version=") + kProductVersion + "; BuildTag=" + kBuildTag; }

namespace {

// Returns the limit message, empty when the limit is off or not reached.
std::string CheckLimit(Platform& platform, const RequestContext& ctx, CrashLog& log) {
  if (ctx.limit == 0) return "";
  std::vector<DirEntry> entries;
  // An unreadable directory counts as empty, so its total is 0 and the dump is written.
  if (!platform.listDirectory(ctx.dumpDir, &entries)) entries.clear();
  const uint64_t total = TotalDumpSize(entries);
  // The limit counts as reached at equality; e.g. 600 + 400 bytes against a limit of 1000 stops
  // the dump.
  if (total < ctx.limit) return "";
  std::string message = LimitMessage(total, ctx.limit);
  log.write("%s", message.c_str());
  return message;
}

void WriteDump(Platform& platform, TargetProcess& target, const CrashRequestBlock& block, const std::string& path,
               CrashLog& log) {
  uint32_t error = 0;
  std::unique_ptr<DumpFile> file = platform.createDumpFile(path, &error);
  if (!file) {
    log.write("Cannot create dump file %s (error %u)", path.c_str(), error);
    return;
  }
  DumpParameters params;
  // Any nonzero flag in the block selects the full-memory dump type.
  params.dumpType = block.fullMemory != 0 ? kDumpTypeFull : kDumpTypeNormal;
  params.threadId = block.threadId;
  params.exceptionPointers = block.exceptionPointers;
  params.comment = DumpComment();
  const bool ok = target.writeMinidump(*file, params, &error);
  file.reset();  // close before removing or compressing
  if (ok) {
    log.write("Minidump written to %s", path.c_str());
  } else {
    // A failed write may leave a partial file. Removing it means the later existence check skips
    // compression and no broken dump remains.
    platform.removeFile(path);
    log.write("MiniDumpWriteDump failed (error %u)", error);
  }
}

}  // namespace

void ProcessCrashRequest(Platform& platform, TargetProcess& target, const CrashRequestBlock& block,
                         const RequestContext& ctx, CrashLog& log) {
  // A crash time given in the context wins; zero means the current time.
  const std::time_t crashTime = ctx.crashTime != 0 ? ctx.crashTime : std::time(nullptr);
  const std::string processName = ProcessNameFromBlock(block.processName);
  // FreeDumpNames is given fileExists so it can check candidate names against the directory,
  // because the dump is created with create-new rules and cannot take an existing name.
  const DumpNames names = FreeDumpNames(
      MakeDumpNames(ctx.dumpDir, processName, CrashTimeStamp(crashTime), ctx.targetPid, platform.pathSeparator()),
      [&platform](const std::string& path) { return platform.fileExists(path); });

  uint32_t error = 0;
  // The other threads are frozen before the limit check and the dump, so they cannot change memory
  // while it is read. A failure here is only logged.
  if (!target.freezeThreadsExcept(block.threadId, &error)) {
    log.write("Cannot create thread snapshot (error %u)", error);
  }

  const std::string limitMessage = CheckLimit(platform, ctx, log);
  if (limitMessage.empty()) WriteDump(platform, target, block, names.dumpFile, log);

  ReportInput report;
  report.path = names.reportFile;
  report.processName = processName;
  report.crashTime = crashTime;
  report.limitMessage = limitMessage;
  report.threadId = block.threadId;
  report.exceptionPointers = block.exceptionPointers;
  WriteCrashReport(platform, target, log, report);

  // Existence stands for a successful write: a failed write removes its file, and a reached limit
  // creates none.
  if (platform.fileExists(names.dumpFile)) {
    if (GzipCompressFile(platform, names.dumpFile)) {
      platform.removeFile(names.dumpFile);
      // The log must name the file that remains, not the one just removed.
      log.write("Minidump compressed to %s.gz", names.dumpFile.c_str());
    } else {
      log.write("Cannot compress dump file %s (keeping uncompressed file)", names.dumpFile.c_str());
    }
  }
}

}  // namespace crashsrv
