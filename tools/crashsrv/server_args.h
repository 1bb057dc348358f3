// The server's command line: target process id, dump directory, optional size limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crashsrv {

struct ServerArgs {
  uint32_t targetPid = 0;
  std::string dumpDir;
  uint64_t limit = 0;  // 0: no limit
};

// Reads leading decimal digits after optional blanks; anything else yields 0. Values too large
// for 64 bits saturate.
uint64_t ParseLenientDecimal(const std::string& text);

// `items` holds the program name first. False when there are fewer than three items or more
// than four (a stray argument means the caller and the server disagree about the protocol).
bool ParseServerArgs(const std::vector<std::string>& items, ServerArgs* args);

}  // namespace crashsrv
