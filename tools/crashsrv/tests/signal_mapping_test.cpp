/*
 * Checks that ExceptionCodeForSignal turns each signal and si_code pair into the expected
 * exception code, and that LinuxSignalForExceptionCode turns each of those codes back into the
 * signal alone.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "signal_mapping.h"
#include "platform/posix/dump_signal.h"

namespace crashsrv {

TEST(SignalMapping, SignalsToExceptionCodesAndBack) {
  const struct {
    int sig, code;
    uint32_t exception;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005},
      {SIGSEGV, SEGV_ACCERR, 0xC0000005},
      {SIGFPE, FPE_INTDIV, 0xC0000094},
      {SIGFPE, FPE_INTOVF, 0xC0000095},
      {SIGFPE, FPE_FLTDIV, 0xC000008E},
      {SIGFPE, FPE_FLTOVF, 0xC0000091},
      {SIGFPE, FPE_FLTUND, 0xC0000093},
      {SIGFPE, FPE_FLTRES, 0xC000008F},
      {SIGFPE, FPE_FLTINV, 0xC0000090},
      {SIGFPE, FPE_FLTSUB, 0xC000008C},
      {SIGILL, ILL_ILLOPN, 0xC000001D},
      {SIGILL, ILL_PRVOPC, 0xC0000096},
      {SIGTRAP, TRAP_BRKPT, 0x80000003},
      {SIGTRAP, TRAP_TRACE, 0x80000004},
      {SIGBUS, BUS_ADRERR, 0xC0000006},
      {SIGABRT, SI_TKILL, 0x40000015},
      {SIGSYS, 1, 0xC000001C},
      {SIGXCPU, SI_USER, 0xE0000018},
  };
  // Both SIGSEGV rows share one code, so the reverse lookup can only recover the signal, never the
  // si_code.
  for (const auto& c : cases) {
    // The streamed signal/code pair names the failing row.
    EXPECT_EQ(c.exception, ExceptionCodeForSignal(c.sig, c.code)) << c.sig << "/" << c.code;
    // A Linux dump carries the signal back.
    EXPECT_EQ(static_cast<uint32_t>(c.sig), LinuxSignalForExceptionCode(c.exception)) << c.sig;
  }
  // A code that no row above produces still maps back to SIGSEGV.
  EXPECT_EQ(static_cast<uint32_t>(SIGSEGV), LinuxSignalForExceptionCode(0xC00000FD));
}

}  // namespace crashsrv
