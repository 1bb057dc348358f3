// The watched side of the crash server: creates the shared section and the three semaphores
// (events on Windows), starts kvcrashsrv, waits until it is ready and installs handlers for the
// fatal signals (an unhandled-exception filter on Windows). When a crash arrives, the handler
// describes it in the section, asks the server for a dump, waits (bounded) until it is done and
// lets the crash take its course: the default signal action on Linux, the end of the process
// with the exception code as exit code on Windows.
//
// Call CrashClientStart once, early, from one thread. Linux x86-64 (crash_client.cpp) and
// Windows x64 (crash_client_win.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace crashsrv {

struct CrashClientOptions {
  std::string serverPath;   // the kvcrashsrv program
  std::string dumpDir;      // must exist and be writable (checked by CrashClientStart)
  uint64_t limit = 0;       // dump directory size limit, 0 for none
  bool fullMemory = false;  // dump all readable writable memory
  std::string processName;  // empty: the program's short name
  int readyTimeoutMs = 10000;
  // A full-memory dump of a large process takes minutes to compress on a busy machine; the
  // wait also ends as soon as the server is gone.
  int doneTimeoutMs = 600000;
};

// False with a message when the dump directory does not exist or cannot be written, the
// section, the semaphores or the server could not be set up, or the server did not report
// ready in time (it is then stopped). The names of the shared objects
// are removed once the server has opened them, so nothing is left behind in /dev/shm; Windows
// removes its named objects when the last handle closes.
bool CrashClientStart(const CrashClientOptions& options, std::string* error);

// Process id of the started server, or -1.
pid_t CrashClientServerPid();

}  // namespace crashsrv
