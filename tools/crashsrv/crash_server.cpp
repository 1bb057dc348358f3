/*
 * Runs the crash server for one target. It parses the arguments, opens the log in the dump
 * directory, opens the target process, maps the shared section and checks its protocol version. It
 * then opens the three events, signals ready and serves exactly one request. Each setup failure is
 * logged and returns its own exit code. Ready is set only after every open has succeeded, so a
 * client that sees it knows the server can read its request.
 */
#include "crash_server.h"

#include <cinttypes>
#include <cstring>

#include "crash_log.h"
#include "crash_names.h"
#include "request_processor.h"
#include "server_args.h"

namespace crashsrv {

namespace {

struct SyncObjects {
  std::unique_ptr<Event> request, done, ready;
};

// Each event is opened with only the access this side uses: waiting on Req, setting Done and
// Ready. The first failed open stops the sequence, leaving that open's error.
bool OpenEvents(Platform& platform, uint32_t pid, SyncObjects* sync, uint32_t* error) {
  auto name = [&](const char* kind) { return platform.nativeObjectName(CrashObjectName(kind, pid)); };
  sync->request = platform.openEvent(name("Req"), EventAccess::Wait, error);
  if (!sync->request) return false;
  sync->done = platform.openEvent(name("Done"), EventAccess::Set, error);
  if (!sync->done) return false;
  sync->ready = platform.openEvent(name("Ready"), EventAccess::Set, error);
  return sync->ready != nullptr;
}

void ServeOneRequest(Platform& platform, TargetProcess& target, const void* view, const SyncObjects& sync,
                     const ServerArgs& args, CrashLog& log) {
  uint32_t error = 0;
  // Blocks until the client signals a request or the target process ends, whichever comes first.
  switch (platform.waitForRequest(*sync.request, target, &error)) {
    case WaitResult::Request: {
      log.write("Crash dump request received");
      // One copy, so a client scribbling on the section cannot change fields mid-request.
      CrashRequestBlock block;
      std::memcpy(&block, view, sizeof block);
      RequestContext ctx;
      ctx.targetPid = args.targetPid;
      ctx.dumpDir = args.dumpDir;
      ctx.limit = args.limit;
      ProcessCrashRequest(platform, target, block, ctx, log);
      // Done is set only after ProcessCrashRequest returns, so the client stays in its handler,
      // with the faulting thread's stack intact, until the dump and report are written.
      sync.done->set();
      log.write("Crash dump processing completed");
      break;
    }
    case WaitResult::TargetExited: log.write("Target process exited without crash, shutting down"); break;
    case WaitResult::Failed: log.write("ERROR: wait failed (error %u)", error); break;
  }
}

}  // namespace

int RunCrashServer(Platform& platform, int argc, char** argv) {
  std::vector<std::string> items;
  ServerArgs args;
  // Argument errors are not logged, since the log's path comes from the dump directory argument.
  // They only return kExitUsage.
  if (!platform.commandLine(argc, argv, &items) || !ParseServerArgs(items, &args)) {
    return kExitUsage;
  }
  CrashLog log(platform, LogFilePath(args.dumpDir, platform.pathSeparator()), platform.currentProcessId());
  log.write("Crash server starting (target PID %u, dump directory size limit %" PRIu64 ")", args.targetPid, args.limit);

  uint32_t error = 0;
  std::unique_ptr<TargetProcess> target = platform.openProcess(args.targetPid, &error);
  if (!target) {
    log.write("ERROR: cannot open target process %u (error %u)", args.targetPid, error);
    return kExitNoTarget;
  }
  std::unique_ptr<SharedSection> section =
      platform.openSection(platform.nativeObjectName(CrashObjectName("Share", args.targetPid)), &error);
  if (!section) {
    log.write("ERROR: cannot open shared memory section (error %u)", error);
    return kExitNoSection;
  }
  const void* view = section->map(sizeof(CrashRequestBlock), &error);
  if (view == nullptr) {
    log.write("ERROR: cannot map shared memory section (error %u)", error);
    return kExitNoSection;
  }
  uint32_t version = 0;
  // The version is the block's first field, at offset 0, and the client sets it before it starts
  // the server.
  std::memcpy(&version, view, sizeof version);
  if (version != kProtocolVersion) {
    log.write("ERROR: protocol version mismatch (client %u, expected %u)", version, kProtocolVersion);
    return kExitVersion;
  }
  SyncObjects sync;
  if (!OpenEvents(platform, args.targetPid, &sync, &error)) {
    log.write("ERROR: cannot open synchronization objects (error %u)", error);
    return kExitNoEvents;
  }
  sync.ready->set();
  log.write("Waiting for crash dump request");
  ServeOneRequest(platform, *target, view, sync, args, log);
  return kExitOk;
}

}  // namespace crashsrv
