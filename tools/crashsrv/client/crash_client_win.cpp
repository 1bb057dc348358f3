// The watched side on Windows: creates the shared section and the three events, starts
// kvcrashsrv.exe, waits until it is ready and installs an unhandled-exception filter. When an
// exception reaches it, the filter describes the crash in the section (the faulting thread and
// the address of its EXCEPTION_POINTERS, which stay valid on the faulting thread's stack while it
// waits), asks for a dump, waits (bounded) until it is done and ends the process.
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "../crash_names.h"
#include "../crash_protocol.h"
#include "../platform/windows/wide_text.h"
#include "crash_client.h"

namespace crashsrv {

namespace {

// Everything the filter touches is set up beforehand; the filter allocates nothing.
CrashRequestBlock* g_block = nullptr;
HANDLE g_request = nullptr;
HANDLE g_done = nullptr;
HANDLE g_server = nullptr;
DWORD g_serverPid = 0;
DWORD g_doneTimeoutMs = 0;
volatile LONG g_handling = 0;

std::wstring ObjectName(const char* kind) { return L"Local\\" + Widen(CrashObjectName(kind, GetCurrentProcessId())); }

std::string LastErrorText(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// The program's file name without directory and extension.
std::wstring ShortProgramName() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n < MAX_PATH ? n : 0);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

void FillProcessName(const std::string& given) {
  const std::wstring name = given.empty() ? ShortProgramName() : Widen(given);
  const size_t n = name.size() < kProcessNameChars ? name.size() : kProcessNameChars;
  for (size_t i = 0; i < n; ++i) g_block->processName[i] = static_cast<uint16_t>(name[i]);
}

// Quotes one argument by the rules CommandLineToArgvW undoes.
std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
  // A second crash while the first is being handled (another thread, or the filter itself)
  // waits for the process to end instead of asking again.
  if (InterlockedExchange(&g_handling, 1) != 0) {
    Sleep(g_doneTimeoutMs);
    return EXCEPTION_EXECUTE_HANDLER;
  }
  g_block->threadId = GetCurrentThreadId();
  g_block->exceptionPointers = reinterpret_cast<uint64_t>(pointers);
  MemoryBarrier();
  SetEvent(g_request);
  // Ends early when the server is gone, so a lost server never holds the process.
  const HANDLE waitOn[2] = {g_done, g_server};
  WaitForMultipleObjects(2, waitOn, FALSE, g_doneTimeoutMs);
  // Ends the process with the exception code, without the system's crash dialog or debugger.
  return EXCEPTION_EXECUTE_HANDLER;
}

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

void CloseAll(std::initializer_list<HANDLE> handles) {
  for (HANDLE h : handles) {
    if (h != nullptr) CloseHandle(h);
  }
}

}  // namespace

// A dump directory that is missing would only show at the crash (no dump, no report, no
// log): refuse it now. Write access is not checked here: access rights on Windows are more
// than a mode, and only an attempt to create a file would tell.
bool CheckDumpDirectory(const std::string& dir, std::string* error) {
  if (dir.empty()) return Fail(error, "no dump directory given");
  const DWORD attributes = GetFileAttributesW(Widen(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(error, LastErrorText(("dump directory " + dir).c_str()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(error, "dump directory " + dir + " is not a directory");
  return true;
}

bool CrashClientStart(const CrashClientOptions& options, std::string* error) {
  if (g_block != nullptr) return Fail(error, "crash client already started");
  if (!CheckDumpDirectory(options.dumpDir, error)) return false;
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(CrashRequestBlock),
                                      ObjectName("Share").c_str());
  if (section == nullptr) return Fail(error, LastErrorText("cannot create shared section"));
  void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CrashRequestBlock));
  if (view == nullptr) {
    const std::string text = LastErrorText("cannot map shared section");
    CloseHandle(section);
    return Fail(error, text);
  }
  CrashRequestBlock* block = static_cast<CrashRequestBlock*>(view);
  std::memset(block, 0, sizeof *block);
  block->protocolVersion = kProtocolVersion;  // read once, when the server starts
  block->fullMemory = options.fullMemory ? 1 : 0;

  // Auto-reset events: each is signalled once, for one waiter.
  HANDLE request = CreateEventW(nullptr, FALSE, FALSE, ObjectName("Req").c_str());
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, ObjectName("Done").c_str());
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, ObjectName("Ready").c_str());
  // Closing the last handles removes the objects again, so a later attempt starts afresh.
  auto undo = [&] {
    CloseAll({request, done, ready});
    UnmapViewOfFile(view);
    CloseHandle(section);
  };
  if (request == nullptr || done == nullptr || ready == nullptr) {
    const std::string text = LastErrorText("cannot create events");
    undo();
    return Fail(error, text);
  }

  std::wstring commandLine = Quote(Widen(options.serverPath)) + L" " + std::to_wstring(GetCurrentProcessId()) + L" " +
                             Quote(Widen(options.dumpDir));
  if (options.limit != 0) commandLine += L" " + std::to_wstring(options.limit);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    const std::string text = LastErrorText("cannot start the crash server");
    undo();
    return Fail(error, text);
  }
  CloseHandle(info.hThread);

  const HANDLE waitOn[2] = {ready, info.hProcess};
  const DWORD waited = WaitForMultipleObjects(2, waitOn, FALSE, static_cast<DWORD>(options.readyTimeoutMs));
  if (waited != WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    undo();
    if (waited == WAIT_OBJECT_0 + 1) {
      return Fail(error, "the crash server ended before it was ready (exit code " + std::to_string(code) + ")");
    }
    return Fail(error, "the crash server did not report ready in time");
  }
  CloseHandle(ready);

  g_block = block;
  FillProcessName(options.processName);
  g_request = request;
  g_done = done;
  g_server = info.hProcess;
  g_serverPid = info.dwProcessId;
  g_doneTimeoutMs = static_cast<DWORD>(options.doneTimeoutMs);
  SetUnhandledExceptionFilter(CrashFilter);
  return true;
}

pid_t CrashClientServerPid() { return g_server != nullptr ? static_cast<pid_t>(g_serverPid) : -1; }

}  // namespace crashsrv
