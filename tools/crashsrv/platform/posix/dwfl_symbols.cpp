// Stack walk and symbols with elfutils libdw, seeded with the crash context rather than the
// thread's live registers (which are inside the crash handler by now).
#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix_target.h"

namespace crashsrv {

namespace {

// Passed to dwfl_attach_state as the process argument and handed back by NextThread as the thread
// argument, so every callback reaches the target and the crash context.
struct WalkState {
  PosixTarget* target;
  pid_t tid;
  const X64Context* context;
  bool threadHandedOut = false;
};

pid_t NextThread(Dwfl*, void* arg, void** threadArg) {
  WalkState* s = static_cast<WalkState*>(arg);
  // libdwfl calls this repeatedly. Returning the tid once and then 0 makes the faulting thread the
  // only thread it knows of.
  if (s->threadHandedOut) return 0;
  s->threadHandedOut = true;
  *threadArg = s;
  return s->tid;
}

bool MemoryRead(Dwfl*, Dwarf_Addr addr, Dwarf_Word* result, void* arg) {
  WalkState* s = static_cast<WalkState*>(arg);
  uint64_t v = 0;
  // Reads through the target's own readMemory, 8 bytes at a time. A failure stops unwinding at
  // that address.
  if (!s->target->readMemory(addr, &v, sizeof v)) return false;
  *result = v;
  return true;
}

bool SetInitialRegisters(Dwfl_Thread* thread, void* threadArg) {
  const X64Context& c = *static_cast<WalkState*>(threadArg)->context;
  // DWARF register numbers 0-16 of x86-64.
  const Dwarf_Word regs[17] = {c.rax, c.rdx, c.rcx, c.rbx, c.rsi, c.rdi, c.rbp, c.rsp, c.r8,
                               c.r9,  c.r10, c.r11, c.r12, c.r13, c.r14, c.r15, c.rip};
  // Seeds the unwinder with the saved crash registers, in DWARF numbering order, instead of the
  // thread's current ones.
  return dwfl_thread_state_registers(thread, 0, 17, regs);
}

std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // When demangling fails, for example on a C name such as "main", the raw name is returned.
  if (d == nullptr) return name;
  std::string out(d);
  std::free(d);
  return out;
}

struct FrameVisitor {
  Dwfl* dwfl;
  const std::function<bool(const StackFrame&)>* onFrame;
};

StackFrame DescribeFrame(Dwfl* dwfl, Dwarf_Addr pc, bool activation) {
  StackFrame f;
  f.pc = pc;
  // A return address points past the call; look up the call itself.
  const Dwarf_Addr lookup = activation ? pc : pc - 1;
  Dwfl_Module* mod = dwfl_addrmodule(dwfl, lookup);
  if (mod == nullptr) return f;
  GElf_Off offset = 0;
  GElf_Sym sym;
  const char* name = dwfl_module_addrinfo(mod, lookup, &offset, &sym, nullptr, nullptr, nullptr);
  if (name != nullptr) {
    f.hasSymbol = true;
    f.symbol = Demangle(name);
    // The symbol starts at lookup minus offset. For a symbol at 0x401000 and a caller pc of
    // 0x401005, the lookup is 0x401004 with offset 4, and the displacement is 5, measured from the
    // real pc.
    f.displacement = pc - (lookup - offset);
  }
  if (Dwfl_Line* line = dwfl_module_getsrc(mod, lookup)) {
    int lineNo = 0;
    const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr);
    // A line number of 0 or below is treated as no line information.
    if (file != nullptr && lineNo > 0) {
      f.hasLine = true;
      f.sourceFile = file;
      f.line = static_cast<uint32_t>(lineNo);
    }
  }
  return f;
}

int OnFrame(Dwfl_Frame* frame, void* arg) {
  FrameVisitor* v = static_cast<FrameVisitor*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  // Stops the walk on an unreadable pc or on pc 0, and also when the caller's onFrame returns
  // false.
  if (!dwfl_frame_pc(frame, &pc, &activation) || pc == 0) return DWARF_CB_ABORT;
  return (*v->onFrame)(DescribeFrame(v->dwfl, pc, activation)) ? DWARF_CB_OK : DWARF_CB_ABORT;
}

class DwflSymbolSession : public SymbolSession {
public:
  DwflSymbolSession(PosixTarget* target, Dwfl* dwfl) : m_target(target), m_dwfl(dwfl) {}
  ~DwflSymbolSession() override { dwfl_end(m_dwfl); }

  void walk(uint32_t threadId, const X64Context& context,
            const std::function<bool(const StackFrame&)>& onFrame) override {
    static const Dwfl_Thread_Callbacks kCallbacks = {NextThread,          nullptr, MemoryRead,
                                                     SetInitialRegisters, nullptr, nullptr};
    WalkState state{m_target, static_cast<pid_t>(threadId), &context};
    // If attaching fails, the walk ends without calling onFrame at all.
    if (!dwfl_attach_state(m_dwfl, nullptr, static_cast<pid_t>(m_target->id()), &kCallbacks, &state)) {
      return;
    }
    FrameVisitor visitor{m_dwfl, &onFrame};
    // Unwinds only the thread NextThread reported, calling OnFrame for each frame from the
    // innermost outwards.
    dwfl_getthread_frames(m_dwfl, static_cast<pid_t>(threadId), OnFrame, &visitor);
  }

private:
  PosixTarget* m_target;
  Dwfl* m_dwfl;
};

char* g_debuginfoPath = nullptr;
// With a null debuginfo path, dwfl_standard_find_debuginfo searches libdwfl's default locations.
const Dwfl_Callbacks kProcCallbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                       &g_debuginfoPath};

}  // namespace

std::unique_ptr<SymbolSession> PosixTarget::initSymbols(uint32_t* error) {
  Dwfl* dwfl = dwfl_begin(&kProcCallbacks);
  if (dwfl == nullptr) {
    *error = static_cast<uint32_t>(dwfl_errno());
    return nullptr;
  }
  dwfl_report_begin(dwfl);
  // Reports every module mapped in the target. A positive return is an errno value; otherwise the
  // error comes from dwfl_errno.
  const int r = dwfl_linux_proc_report(dwfl, m_pid);
  if (r != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
    *error = static_cast<uint32_t>(r > 0 ? r : dwfl_errno());
    dwfl_end(dwfl);
    return nullptr;
  }
  // The session takes ownership of dwfl and ends it in its destructor. It keeps a raw pointer to
  // this target, so the target must outlive it.
  return std::make_unique<DwflSymbolSession>(this, dwfl);
}

}  // namespace crashsrv
