// The server's life: parse the command line, open the target and the shared objects, announce
// readiness, serve at most one crash request, exit.
#pragma once

#include "platform/crash_platform.h"

namespace crashsrv {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoTarget = 2;
constexpr int kExitNoSection = 3;
constexpr int kExitVersion = 4;
constexpr int kExitNoEvents = 5;

int RunCrashServer(Platform& platform, int argc, char** argv);

}  // namespace crashsrv
