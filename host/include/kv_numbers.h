// Number conversion of text that is not NUL-terminated (a field or token inside a larger
// buffer), with exactly the results of strtod and strtol on a terminated copy of the text.
// Plain decimal text is converted with std::from_chars, which is exact, ignores the locale and
// is several times faster; everything only the C library reads (hexadecimal, "inf", "nan", a
// leading "+" or white space, out-of-range values) is converted by it from a copy.
#pragma once

// Header-only, so that parsers without the base library (the NMEA parser) use it as well and
// the fast path inlines into their field loops.
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kv_numbers_detail {

struct DecimalChars {
  bool is[256] = {};
  DecimalChars() {
    for (int c = '0'; c <= '9'; c++)
      is[c] = true;
    is['.'] = is['e'] = is['E'] = is['-'] = is['+'] = true;
  }
};
inline const DecimalChars kDecimalChars;

// Digits, point, exponent and signs only, not starting with "+" (from_chars takes no plus
// sign): text from_chars reads exactly as strtod does.
inline bool IsPlainDecimal(const char* begin, const char* end) {
  if (begin == end || *begin == '+')
    return false;
  for (const char* p = begin; p < end; p++) {
    if (!kDecimalChars.is[static_cast<unsigned char>(*p)])
      return false;
  }
  return true;
}

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Runs `convert` on a NUL-terminated copy of [begin, end); short texts stay on the stack.
template <typename Convert>
inline bool ConvertCopy(const char* begin, const char* end, Convert convert) {
  size_t length = static_cast<size_t>(end - begin);
  char buffer[128];
  std::string large;
  char* text = buffer;
  if (length >= sizeof(buffer)) {
    large.assign(begin, length);
    text = &large[0];
  } else {
    memcpy(buffer, begin, length);
    buffer[length] = 0;
  }
  char* stop = text;
  convert(text, &stop);
  return stop != text;
}

}  // namespace kv_numbers_detail

// strtod on [begin, end): false when it would convert no character.
inline bool ConvertDouble(const char* begin, const char* end, double* value) {
  using namespace kv_numbers_detail;
  if (IsPlainDecimal(begin, end)) {
    double converted;
    if (std::from_chars(begin, end, converted).ec == std::errc()) {
      *value = converted;
      return true;
    }
  }
  return ConvertCopy(begin, end, [value](const char* text, char** stop) { *value = strtod(text, stop); });
}

// strtol with this base on [begin, end): false when it would convert no character.
inline bool ConvertLong(const char* begin, const char* end, int base, long* value) {
  using namespace kv_numbers_detail;
  // Base 10 with an optional minus: from_chars reads it as strtol does; it reports what
  // strtol would clamp, which then goes the slow way.
  const char* digits = (begin < end && *begin == '-') ? begin + 1 : begin;
  if (base == 10 && digits < end && IsDigit(*digits)) {
    long converted;
    if (std::from_chars(begin, end, converted).ec == std::errc()) {
      *value = converted;
      return true;
    }
  }
  return ConvertCopy(begin, end, [value, base](const char* text, char** stop) { *value = strtol(text, stop, base); });
}
