/*
 * Turns the command line into ServerArgs, parsing numbers leniently so that malformed text yields
 * 0 rather than an error.
 */
#include "server_args.h"

#include <limits>

namespace crashsrv {

uint64_t ParseLenientDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Stops before value * 10 + digit could wrap; e.g. once value exceeds (max - 9) / 10, a
    // further digit 9 returns max.
    if (value > (max - digit) / 10) return max;
    value = value * 10 + digit;
  }
  return value;
}

bool ParseServerArgs(const std::vector<std::string>& items, ServerArgs* args) {
  if (items.size() < 3 || items.size() > 4) return false;
  const uint64_t pid = ParseLenientDecimal(items[1]);
  // Process ids beyond 32 bits clamp to 0xFFFFFFFF instead of wrapping to a smaller id.
  args->targetPid = pid > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pid);
  args->dumpDir = items[2];
  args->limit = items.size() == 4 ? ParseLenientDecimal(items[3]) : 0;
  return true;
}

}  // namespace crashsrv
