// Number conversion of text that is not NUL-terminated (a field or token inside a larger
// buffer), with exactly the results of strtod and strtol on a terminated copy of the text.
// Short decimals are converted by one exact division, other plain decimal text with
// std::from_chars, which is exact, ignores the locale and is several times faster; everything
// only the C library reads (hexadecimal, "inf", "nan", a leading "+" or white space,
// out-of-range values) is converted by it from a copy.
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
    for (int c = '0'; c <= '9'; c++) is[c] = true;
    for (unsigned char c : {'.', 'e', 'E', '-', '+'}) is[c] = true;
  }
};
inline const DecimalChars kDecimalChars;

// Digits, point, exponent and signs only, not starting with "+" (from_chars takes no plus
// sign): text from_chars reads exactly as strtod does.
inline bool IsPlainDecimal(const char* begin, const char* end) {
  if (begin == end || *begin == '+') return false;
  for (const char* p = begin; p < end; p++) {
    if (!kDecimalChars.is[static_cast<unsigned char>(*p)]) return false;
  }
  return true;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [-]digits[.digits] with at most 15 digits: the digits as an integer and the power of ten
// that divides them are both exact doubles, so one division gives the correctly rounded
// value, which is what strtod gives. False for anything else.
inline bool ConvertShortDecimal(const char* p, const char* end, double* value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  bool negative = p < end && *p == '-';
  if (negative) p++;
  unsigned long long digits = 0;
  int count = 0;
  int fraction = 0;
  bool point = false;
  for (; p < end; p++) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (digit < 10) {
      if (++count > 15) return false;
      digits = digits * 10 + digit;
      fraction += point ? 1 : 0;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  double result = static_cast<double>(digits) / kPowersOfTen[fraction];
  *value = negative ? -result : result;
  return true;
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
  if (ConvertShortDecimal(begin, end, value)) return true;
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
  if (base == 10 && digits < end && end - digits <= 18) {
    // Up to 18 digits and nothing else cannot overflow: read them directly.
    long result = 0;
    const char* p = digits;
    while (p < end && IsDigit(*p)) result = result * 10 + (*p++ - '0');
    if (p == end) {
      *value = digits != begin ? -result : result;
      return true;
    }
  }
  if (base == 10 && digits < end && IsDigit(*digits)) {
    long converted;
    if (std::from_chars(begin, end, converted).ec == std::errc()) {
      *value = converted;
      return true;
    }
  }
  return ConvertCopy(begin, end, [value, base](const char* text, char** stop) { *value = strtol(text, stop, base); });
}
