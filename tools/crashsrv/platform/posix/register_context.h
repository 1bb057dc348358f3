// Linux x86-64 registers in the x64 context layout that dumps and reports use.
#pragma once

#include <sys/user.h>

#include "../../crash_protocol.h"

namespace crashsrv {

// From ptrace's register sets; `fp` may be null.
X64Context ContextFromUserRegs(const user_regs_struct& regs, const user_fpregs_struct* fp);

}  // namespace crashsrv
