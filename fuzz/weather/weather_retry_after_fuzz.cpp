// Retry-After values come straight from a service's response headers.
#include <string>

#include "fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t now = 1727780400;
  std::string text(reinterpret_cast<const char*>(data), size);
  int64_t until = ParseRetryAfter(text.c_str(), now);
  if (until != 0 && (until <= now || until > now + WEATHER_MAX_RETRY_AFTER)) __builtin_trap();
  return 0;
}
