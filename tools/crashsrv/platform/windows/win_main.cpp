// kvcrashsrv for Windows: a windowless program (no console); the platform reads the wide command
// line itself.
#include <windows.h>

#include "../../crash_server.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::unique_ptr<crashsrv::Platform> platform = crashsrv::CreatePlatform();
  return crashsrv::RunCrashServer(*platform, 0, nullptr);
}
