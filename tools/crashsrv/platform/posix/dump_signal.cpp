/*
 * Turns a client's exception code back into a Linux signal. Codes of the form 0xE00000xx carry the
 * signal in their low byte, so 0xE000000B gives 11. Listed codes map directly, and every other
 * code becomes SIGSEGV.
 */
#include "dump_signal.h"

#include <signal.h>

namespace crashsrv {

uint32_t LinuxSignalForExceptionCode(uint32_t code) {
  if ((code & 0xFFFFFF00u) == 0xE0000000u) return code & 0xFF;  // a signal without a code
  switch (code) {
    case 0xC0000006: return SIGBUS;
    case 0xC000001D:
    case 0xC0000096: return SIGILL;
    case 0x80000003:
    case 0x80000004: return SIGTRAP;
    case 0x40000015: return SIGABRT;
    case 0xC000001C: return SIGSYS;
    default: break;
  }
  if (code >= 0xC000008C && code <= 0xC0000095) return SIGFPE;
  return SIGSEGV;
}

}  // namespace crashsrv
