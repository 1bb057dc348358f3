// A Windows program that crashes on purpose, through the crash client, so the tests running it
// under Wine can inspect what kvcrashsrv.exe makes of it. Three worker threads are running when
// it crashes.
//
//   crash_target_win MODE SERVER DUMPDIR [LIMIT [FULL]]
//   MODE: av (access violation) | div0 (integer division by zero) | worker (access violation on
//         another thread) | named (access violation, process name "Kräsch-ß") | colon (access
//         violation, process name "a:b") | exit (ends normally)
//
//   crash_target_win serve CASE SERVER DUMPDIR
//   Starts the server against this process with the shared objects prepared for CASE and exits
//   with the server's exit code (255 when it did not end in time):
//   CASE: nosection (nothing created) | version2 (a block of protocol version 2) |
//         noevents (a valid block, no events) | request (everything, then one request without
//         exception pointers or process name)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../crash_protocol.h"
#include "../../client/crash_client.h"

namespace {

HANDLE g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void Worker() { WaitForSingleObject(g_stop, 60000); }

__attribute__((noinline)) void CrashAccessViolation() {
  volatile int* p = nullptr;
  *p = 42;
}

__attribute__((noinline)) int CrashDivideByZero(int divisor) {
  volatile int numerator = 10;
  return numerator / divisor;
}

__attribute__((noinline)) void Crash(const std::string& mode) {
  if (mode == "av" || mode == "named" || mode == "colon") CrashAccessViolation();
  if (mode == "div0") std::printf("%d\n", CrashDivideByZero(0));
  if (mode == "worker") std::thread(CrashAccessViolation).join();
}

std::wstring Widen(const char* text) {
  std::wstring out;
  while (*text) out += static_cast<wchar_t>(*text++);
  return out;
}

std::wstring Name(const char* kind) {
  return L"Local\\Kavori-Crash-" + Widen(kind) + L"-" + std::to_wstring(GetCurrentProcessId());
}

// Runs the server against this process and returns its exit code.
int Serve(const std::string& which, const char* server, const char* dumpDir) {
  if (which != "nosection") {
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(crashsrv::CrashRequestBlock), Name("Share").c_str());
    auto* block = static_cast<crashsrv::CrashRequestBlock*>(
        MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(crashsrv::CrashRequestBlock)));
    if (block == nullptr) return 254;
    block->protocolVersion = which == "version2" ? 2 : crashsrv::kProtocolVersion;
    block->threadId = GetCurrentThreadId();
  }
  HANDLE request = nullptr, done = nullptr, ready = nullptr;
  if (which == "request") {
    request = CreateEventW(nullptr, FALSE, FALSE, Name("Req").c_str());
    done = CreateEventW(nullptr, FALSE, FALSE, Name("Done").c_str());
    ready = CreateEventW(nullptr, FALSE, FALSE, Name("Ready").c_str());
  }
  std::wstring commandLine =
      L"\"" + Widen(server) + L"\" " + std::to_wstring(GetCurrentProcessId()) + L" \"" + Widen(dumpDir) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return 253;
  }
  if (which == "request") {
    const HANDLE readyOrEnd[2] = {ready, info.hProcess};
    if (WaitForMultipleObjects(2, readyOrEnd, FALSE, 30000) == WAIT_OBJECT_0) {
      SetEvent(request);
      WaitForSingleObject(done, 60000);
    }
  }
  if (WaitForSingleObject(info.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 255);
    return 255;
  }
  DWORD code = 255;
  GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2], argv[3], argv[4]);
  if (argc < 4) {
    std::fprintf(stderr, "usage: crash_target_win MODE SERVER DUMPDIR [LIMIT [FULL]]\n");
    return 2;
  }
  crashsrv::CrashClientOptions options;
  options.serverPath = argv[2];
  options.dumpDir = argv[3];
  options.limit = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
  options.fullMemory = argc > 5 && std::strcmp(argv[5], "1") == 0;
  if (std::strcmp(argv[1], "named") == 0) options.processName = "Kr\xC3\xA4sch-\xC3\x9F";
  if (std::strcmp(argv[1], "colon") == 0) options.processName = "a:b";
  options.readyTimeoutMs = 30000;
  options.doneTimeoutMs = 60000;
  std::string error;
  if (!crashsrv::CrashClientStart(options, &error)) {
    std::fprintf(stderr, "crash client: %s\n", error.c_str());
    return 3;
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back(Worker);
  const std::string mode = argv[1];
  if (mode != "exit") Crash(mode);
  SetEvent(g_stop);
  for (std::thread& t : workers) t.join();
  return 0;
}
