/*
 * Carries out the watched-process operations on Windows through the process handle the target
 * owns. A thread snapshot suspends every thread of the target but one, ReadProcessMemory reads
 * memory, the process status calls list modules, and dbghelp writes the minidump and walks the
 * stack. The faulting thread's handle follows a fixed order: openThread stores it in the target,
 * then initSymbols hands it, together with the process handle, to a WindowsSymbols session. That
 * session runs SymCleanup on the process handle and closes the thread when it is destroyed, while
 * the process handle itself stays with the target.
 */
#include "windows_target.h"

// clang-format off: the toolhelp, process status and debugging headers need windows.h first.
#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "wide_text.h"

namespace crashsrv {

namespace {

// Undecorated names, deferred loading, line numbers, no critical-error dialogs.
constexpr DWORD kSymbolOptions =
    SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS;
// Pins the combined flag value at compile time, so the set of symbol options cannot change
// unnoticed.
static_assert(kSymbolOptions == 0x216, "symbol options");
// The user stream type under which the dump carries the comment text.
constexpr ULONG kCommentStreamA = 10;
constexpr size_t kSymbolNameChars = 255;

// The incoming context is copied byte for byte into a CONTEXT, so the two types must have the same
// size.
static_assert(sizeof(CONTEXT) == sizeof(X64Context), "the wire context is the x64 CONTEXT");

class WindowsSymbols : public SymbolSession {
public:
  WindowsSymbols(HANDLE process, HANDLE thread) : m_process(process), m_thread(thread) {}
  ~WindowsSymbols() override {
    SymCleanup(m_process);
    CloseHandle(m_thread);
  }

  void walk(uint32_t, const X64Context& context, const std::function<bool(const StackFrame&)>& onFrame) override {
    // StackWalk64 updates the context as it unwinds: work on an aligned copy.
    CONTEXT ctx;
    // Copying into a local CONTEXT gives the alignment that CONTEXT requires, which the incoming
    // X64Context may lack.
    std::memcpy(&ctx, &context, sizeof ctx);
    STACKFRAME64 frame{};
    // The walk starts from the thread's instruction, frame and stack pointers, all given as flat
    // 64-bit addresses.
    frame.AddrPC.Offset = ctx.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = ctx.Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = ctx.Rsp;
    frame.AddrStack.Mode = AddrModeFlat;
    for (;;) {
      // The null memory-reader argument lets StackWalk64 read through the process handle. The
      // function-table and module-base callbacks come from the modules that SymInitializeW loaded.
      if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, m_process, m_thread, &frame, &ctx, nullptr, SymFunctionTableAccess64,
                       SymGetModuleBase64, nullptr)) {
        return;
      }
      StackFrame out;
      out.pc = frame.AddrPC.Offset;
      // A zero pc ends the chain, and that frame is not reported; onFrame returning false also
      // stops the walk.
      if (out.pc == 0) return;
      lookUp(&out);
      if (!onFrame(out)) return;
    }
  }

private:
  void lookUp(StackFrame* out) {
    // SYMBOL_INFOW ends in a one-character name array. The buffer adds room for kSymbolNameChars
    // more wide characters, and MaxNameLen tells the call how many it may write.
    alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + kSymbolNameChars * sizeof(wchar_t)] = {};
    SYMBOL_INFOW* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = kSymbolNameChars;
    DWORD64 displacement = 0;
    // Without a symbol, hasSymbol stays false and no line lookup is tried, so FrameLine falls back
    // to module plus offset.
    if (!SymFromAddrW(m_process, out->pc, &displacement, symbol)) return;
    out->hasSymbol = true;
    out->symbol = Narrow(symbol->Name);
    out->displacement = displacement;
    IMAGEHLP_LINEW64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD lineDisplacement = 0;
    if (SymGetLineFromAddrW64(m_process, out->pc, &lineDisplacement, &line)) {
      out->hasLine = true;
      out->sourceFile = Narrow(line.FileName);
      out->line = line.LineNumber;
    }
  }

  HANDLE m_process;
  HANDLE m_thread;
};

}  // namespace

WindowsTarget::~WindowsTarget() {
  if (m_thread != nullptr) CloseHandle(m_thread);
  CloseHandle(m_process);
}

bool WindowsTarget::freezeThreadsExcept(uint32_t exceptThread, uint32_t* error) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  // The snapshot holds the threads of every process. Only threads owned by the target are
  // considered, and the thread named by exceptThread is left running.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != m_pid || entry.th32ThreadID == exceptThread) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;  // ended meanwhile, or not ours to stop
    SuspendThread(thread);            // never resumed: the process is about to end
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return true;
}

bool WindowsTarget::readMemory(uint64_t address, void* buffer, size_t size) {
  SIZE_T read = 0;
  // A partial read counts as a failure: the byte count must equal size.
  return ReadProcessMemory(m_process, reinterpret_cast<LPCVOID>(address), buffer, size, &read) && read == size;
}

bool WindowsTarget::listModules(std::vector<ModuleInfo>* modules, size_t maxModules, uint32_t* error) {
  // The buffer holds at most maxModules handles. needed reports the size the full list would take,
  // so count is capped at what was actually filled; e.g. with 256 slots and 300 modules, needed /
  // sizeof(HMODULE) is 300 and count is 256.
  std::vector<HMODULE> handles(maxModules);
  DWORD needed = 0;
  if (!K32EnumProcessModules(m_process, handles.data(), static_cast<DWORD>(handles.size() * sizeof(HMODULE)),
                             &needed)) {
    *error = GetLastError();
    return false;
  }
  const size_t count = std::min<size_t>(needed / sizeof(HMODULE), handles.size());
  modules->clear();
  for (size_t i = 0; i < count; ++i) {
    ModuleInfo m;
    MODULEINFO info{};
    // A module whose information, name or path cannot be read is still listed, with those fields
    // left at ModuleInfo's defaults.
    if (K32GetModuleInformation(m_process, handles[i], &info, sizeof info)) {
      m.base = reinterpret_cast<uint64_t>(info.lpBaseOfDll);
      m.size = info.SizeOfImage;
    }
    wchar_t name[256];
    if (K32GetModuleBaseNameW(m_process, handles[i], name, 256) != 0) m.baseName = Narrow(name);
    wchar_t path[MAX_PATH];
    if (K32GetModuleFileNameExW(m_process, handles[i], path, MAX_PATH) != 0) m.path = Narrow(path);
    modules->push_back(m);
  }
  return true;
}

bool WindowsTarget::writeMinidump(DumpFile& file, const DumpParameters& params, uint32_t* error) {
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = params.threadId;
  exception.ExceptionPointers = reinterpret_cast<PEXCEPTION_POINTERS>(params.exceptionPointers);
  exception.ClientPointers = TRUE;  // the pointers are addresses in the target
  MINIDUMP_USER_STREAM comment{};
  comment.Type = kCommentStreamA;
  // e.g. a 30-character comment makes a 31-byte stream.
  comment.BufferSize = static_cast<ULONG>(params.comment.size() + 1);  // with its zero
  comment.Buffer = const_cast<char*>(params.comment.c_str());
  MINIDUMP_USER_STREAM_INFORMATION streams{};
  streams.UserStreamCount = 1;
  streams.UserStreamArray = &comment;
  // Without exception pointers the dump still describes every thread.
  const BOOL ok = MiniDumpWriteDump(m_process, m_pid, static_cast<WindowsDumpFile&>(file).handle(),
                                    static_cast<MINIDUMP_TYPE>(params.dumpType),
                                    params.exceptionPointers != 0 ? &exception : nullptr, &streams, nullptr);
  if (!ok) *error = GetLastError();
  return ok != FALSE;
}

bool WindowsTarget::openThread(uint32_t threadId, uint32_t* error) {
  // A handle from an earlier call is closed first, so only one thread handle is held at a time.
  if (m_thread != nullptr) CloseHandle(m_thread);
  m_thread = OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (m_thread == nullptr) *error = GetLastError();
  return m_thread != nullptr;
}

std::unique_ptr<SymbolSession> WindowsTarget::initSymbols(uint32_t* error) {
  // Options are process-wide and must be set before SymInitializeW. Its TRUE argument makes it
  // enumerate and load the target's modules.
  SymSetOptions(kSymbolOptions);
  if (!SymInitializeW(m_process, nullptr, TRUE)) {
    *error = GetLastError();
    // No session will take the thread after a failure, so its handle is released here.
    if (m_thread != nullptr) CloseHandle(m_thread);
    m_thread = nullptr;
    return nullptr;
  }
  // The session owns the thread from here: both are released together after the walk.
  HANDLE thread = m_thread;
  m_thread = nullptr;
  return std::make_unique<WindowsSymbols>(m_process, thread);
}

}  // namespace crashsrv
