/*
 * Passes each input as NUL-terminated text to ParseIsoTimestamp; only crashes count as failures.
 */
#include <string>

#include "weather_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ParseIsoTimestamp(text.c_str());
  return 0;
}
