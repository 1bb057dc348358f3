// kvcrashsrv: writes a minidump and a crash report when the watched process crashes.
#include "crash_server.h"

int main(int argc, char** argv) {
  std::unique_ptr<crashsrv::Platform> platform = crashsrv::CreatePlatform();
  return crashsrv::RunCrashServer(*platform, argc, argv);
}
