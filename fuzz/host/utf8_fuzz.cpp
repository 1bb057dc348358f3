// UTF-8 from the network: decoding never reads past the given length, always terminates, and
// what it produces encodes back to valid UTF-8 that decodes to the same text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kv_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* src = reinterpret_cast<const char*>(data);
  size_t needed = utf8_to_ucs4(src, static_cast<ssize_t>(size), nullptr, 0);
  std::vector<wchar_t> wide(needed + 1);
  size_t n = utf8_to_ucs4(src, static_cast<ssize_t>(size), wide.data(), wide.size());
  if (n != needed || wide[n] != 0) __builtin_trap();

  size_t bytes = ucs4_to_utf8(wide.data(), static_cast<ssize_t>(n), nullptr, 0);
  std::vector<char> utf8(bytes + 1);
  if (ucs4_to_utf8(wide.data(), static_cast<ssize_t>(n), utf8.data(), utf8.size()) != bytes) __builtin_trap();
  std::vector<wchar_t> again(n + 1);
  size_t m = utf8_to_ucs4(utf8.data(), static_cast<ssize_t>(bytes), again.data(), again.size());
  if (m != n || wmemcmp(again.data(), wide.data(), n) != 0) __builtin_trap();

  // A small destination cuts the text but stays terminated.
  wchar_t small[4];
  size_t k = utf8_to_ucs4(src, static_cast<ssize_t>(size), small, 4);
  if (k > 3 || small[k] != 0) __builtin_trap();
  return 0;
}
