// The dump directory's size limit: which files count and the message when it is reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crash_platform.h"

namespace crashsrv {

// A name of at least 6 characters ending in ".mdmp", or of at least 9 ending in ".mdmp.gz",
// compared without regard to case.
bool CountsAsDumpFile(const std::string& name);

// Sum of the sizes of the regular files that count.
uint64_t TotalDumpSize(const std::vector<DirEntry>& entries);

std::string LimitMessage(uint64_t total, uint64_t limit);

}  // namespace crashsrv
