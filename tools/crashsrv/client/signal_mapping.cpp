/*
 * Turns a fatal signal and its si_code into the exception code the report carries, so a
 * signal-based crash is described with the same x64 Windows codes the server already reads from
 * Windows clients.
 */
#include "signal_mapping.h"

#include <signal.h>

#include "../crash_protocol.h"

namespace crashsrv {

namespace {

// SIGFPE sub-codes. Any code not listed, FPE_FLTINV among them, is reported as an invalid
// floating-point operation.
uint32_t FloatingPointCode(int siCode) {
  switch (siCode) {
    case FPE_INTDIV: return kExceptionIntDivideByZero;
    case FPE_INTOVF: return kExceptionIntOverflow;
    case FPE_FLTDIV: return kExceptionFltDivideByZero;
    case FPE_FLTOVF: return kExceptionFltOverflow;
    case FPE_FLTUND: return kExceptionFltUnderflow;
    case FPE_FLTRES: return kExceptionFltInexactResult;
    case FPE_FLTSUB: return 0xC000008C;  // subscript out of range: array bounds exceeded
    default: return kExceptionFltInvalidOperation;
  }
}

}  // namespace

uint32_t ExceptionCodeForSignal(int sig, int siCode) {
  switch (sig) {
    case SIGSEGV: return kExceptionAccessViolation;
    case SIGBUS: return kExceptionInPageError;
    case SIGILL:
      return siCode == ILL_PRVOPC || siCode == ILL_PRVREG ? kExceptionPrivilegedInstruction
                                                          : kExceptionIllegalInstruction;
    case SIGFPE: return FloatingPointCode(siCode);
    case SIGTRAP: return siCode == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
    case SIGABRT: return 0x40000015;  // fatal application exit, as abort() reports it
    case SIGSYS: return 0xC000001C;   // invalid system service
    // Any other signal keeps its number in the low byte. For example, signal 15 gives 0xE000000F.
    default: return 0xE0000000u | static_cast<uint32_t>(sig & 0xFF);
  }
}

}  // namespace crashsrv
