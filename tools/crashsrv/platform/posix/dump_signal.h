// Linux minidumps carry the signal number where Windows dumps carry the exception code:
// debuggers reading a Linux dump turn the code into a signal stop reason.
#pragma once

#include <cstdint>

namespace crashsrv {

// The signal a client reported as `code` (the inverse of the client's mapping); SIGSEGV for
// codes no signal produces.
uint32_t LinuxSignalForExceptionCode(uint32_t code);

}  // namespace crashsrv
