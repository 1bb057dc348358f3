// Which exception code a fatal signal is reported as.
#pragma once

#include <cstdint>

namespace crashsrv {

// `sig` and `siCode` as the signal handler received them. See README.md for the table.
uint32_t ExceptionCodeForSignal(int sig, int siCode);

}  // namespace crashsrv
