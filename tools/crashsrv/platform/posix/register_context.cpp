/*
 * Copies ptrace's user_regs_struct into an X64Context field by field, narrowing eflags to 32 bits
 * and segment selectors to 16 bits, and always marks the control, integer and segment parts
 * present. When floating-point state is given, its FXSAVE image is copied whole into fltSave,
 * MXCSR is copied out and the floating-point flag is added; without it those fields stay zero.
 */
#include "register_context.h"

#include <cstring>

namespace crashsrv {

X64Context ContextFromUserRegs(const user_regs_struct& r, const user_fpregs_struct* fp) {
  X64Context c{};
  c.contextFlags = kContextControl | kContextInteger | kContextSegments;
  c.rax = r.rax;
  c.rcx = r.rcx;
  c.rdx = r.rdx;
  c.rbx = r.rbx;
  c.rsp = r.rsp;
  c.rbp = r.rbp;
  c.rsi = r.rsi;
  c.rdi = r.rdi;
  c.r8 = r.r8;
  c.r9 = r.r9;
  c.r10 = r.r10;
  c.r11 = r.r11;
  c.r12 = r.r12;
  c.r13 = r.r13;
  c.r14 = r.r14;
  c.r15 = r.r15;
  c.rip = r.rip;
  c.eFlags = static_cast<uint32_t>(r.eflags);
  c.segCs = static_cast<uint16_t>(r.cs);
  c.segDs = static_cast<uint16_t>(r.ds);
  c.segEs = static_cast<uint16_t>(r.es);
  c.segFs = static_cast<uint16_t>(r.fs);
  c.segGs = static_cast<uint16_t>(r.gs);
  c.segSs = static_cast<uint16_t>(r.ss);
  if (fp != nullptr) {
    // user_fpregs_struct is the FXSAVE image, which is exactly FltSave.
    static_assert(sizeof(user_fpregs_struct) == sizeof c.fltSave, "FXSAVE image");
    std::memcpy(c.fltSave, fp, sizeof c.fltSave);
    c.mxCsr = fp->mxcsr;
    c.contextFlags |= kContextFloatingPoint;
  }
  return c;
}

}  // namespace crashsrv
