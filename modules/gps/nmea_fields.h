// Reading the fields of a sentence where they stand, without copying or terminating them:
// the numeric conversions (the values strtol and strtod give for the field, most without
// calling them) and NmeaFieldReader, which walks a sentence field by field. A sentence type's
// parse rule is one chain of reader calls, one per field with the separator that ends it.
#pragma once

#include <cstring>

#include <kv_numbers.h>

#include "nmea_parser.h"

namespace nmea_fields {

// Longer numeric fields read as 0; longer text fields are cut to this many bytes.
constexpr int kMaxNumericField = 255;
constexpr int kMaxTextField = 255;

// The conversions of whatever the fast scans below do not read themselves: rare, and kept out
// of line so that the field loops stay small enough to inline.

// A numeric field as strtod reads it; 0 when it is too long or holds no number.
[[gnu::noinline]] inline double FieldDouble(const char* field, int size) {
  double value = 0.0;
  if (size > kMaxNumericField || !ConvertDouble(field, field + size, &value)) return 0.0;
  return value;
}

// A numeric field as strtol reads it, narrowed to int; 0 when it is too long or holds no number.
[[gnu::noinline]] inline int FieldInt(const char* field, int size, int base) {
  long value = 0;
  if (size > kMaxNumericField || !ConvertLong(field, field + size, base, &value)) return 0;
  return static_cast<int>(value);
}

// The common fields, "[-]digits" and "[-]digits.digits" (possibly followed by text that ends
// the number), are converted while their end (the next `next` character, or `end`) is
// searched: one pass instead of two. Each returns the field's length and sets `plain` when it
// converted the field; otherwise the caller converts it as any other.
[[gnu::always_inline]] inline int ScanIntField(const char* field, const char* end, char next, int* value, bool* plain) {
  const char* p = field;
  bool negative = p < end && *p == '-' && next != '-';
  if (negative) p++;
  int result = 0;
  int digits = 0;
  for (; p < end && *p != next; p++) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (digit >= 10 || digits == 9) {  // nine digits cannot overflow; anything else goes the long way
      // strtol stops at the first character that is not a digit: with digits before it, the
      // value is theirs ("46*70" at the end of a short GSV message reads 46).
      bool prefix = digit >= 10 && digits > 0;
      while (p < end && *p != next) p++;
      *plain = prefix && p - field <= kMaxNumericField;
      *value = negative ? -result : result;
      return static_cast<int>(p - field);
    }
    result = result * 10 + static_cast<int>(digit);
    digits++;
  }
  *plain = digits > 0;
  *value = negative ? -result : result;
  return static_cast<int>(p - field);
}

[[gnu::always_inline]] inline int ScanRealField(const char* field, const char* end, char next, double* value,
                                                bool* plain) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = field;
  bool negative = p < end && *p == '-' && next != '-';
  if (negative) p++;
  unsigned long long result = 0;
  int digits = 0;
  int fraction = 0;
  bool point = false;
  for (; p < end && *p != next; p++) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (digit < 10 && digits < 15) {
      result = result * 10 + digit;
      digits++;
      fraction += point ? 1 : 0;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      // strtod stops here too unless the character can continue a number (a digit past the
      // fifteenth, a second point, an exponent, hexadecimal): then the value is that of the
      // digits before it ("2.1,1" where a newer receiver adds a field after the last one).
      bool prefix = digit >= 10 && digits > 0 && *p != '.' && *p != 'e' && *p != 'E' && *p != 'x' && *p != 'X';
      while (p < end && *p != next) p++;
      *plain = prefix && p - field <= kMaxNumericField;
      double converted = static_cast<double>(result) / kPowersOfTen[fraction];
      *value = negative ? -converted : converted;
      return static_cast<int>(p - field);
    }
  }
  // Digits and power of ten are exact doubles: the division is correctly rounded, as strtod.
  *plain = digits > 0;
  double converted = static_cast<double>(result) / kPowersOfTen[fraction];
  *value = negative ? -converted : converted;
  return static_cast<int>(p - field);
}

}  // namespace nmea_fields

// Walks a sentence (or one field of it) from the start. Each field method reads one field up
// to the character that ends it, `next`, and moves past that character; literal() expects
// one character. Every field counts in processed() once reached, also when it is empty (an
// empty field leaves its output alone). Each returns false where reading stops: the source
// used up (after the field that reached its end), a character that is not the expected
// one, a fixed-width field longer than what is left. A sentence's fields therefore read as
// one chain of calls joined by &&, and processed() says how far it got.
class NmeaFieldReader {
public:
  NmeaFieldReader(const char* source, int length)
      : m_pos(source), m_end(source + length), m_guarded(length > 0 && !EndsNumber(source[length - 1])) {}

  int processed() const { return m_processed; }

  // Exactly the character `c`.
  [[gnu::always_inline]] bool literal(char c) {
    if (m_pos >= m_end || *m_pos != c) return false;
    m_pos++;
    return true;
  }

  // A decimal number as strtod reads it (a prefix of digits, a point and digits; the longer
  // forms through strtod itself), then `next` (not a digit or point).
  [[gnu::always_inline]] bool real(char next, double* out) {
    if (m_pos >= m_end) return false;
    if (m_guarded && GuardedReal(next, out)) return true;
    double value = 0;
    bool plain = false;
    int size = nmea_fields::ScanRealField(m_pos, m_end, next, &value, &plain);
    if (size > 0) *out = plain ? value : nmea_fields::FieldDouble(m_pos, size);
    return advancePastSeparator(size);
  }

  // A decimal integer as strtol reads it, narrowed to int, then `next` (not a digit).
  [[gnu::always_inline]] bool integer(char next, int* out) {
    if (m_pos >= m_end) return false;
    if (m_guarded && GuardedInt(next, out)) return true;
    int value = 0;
    bool plain = false;
    int size = nmea_fields::ScanIntField(m_pos, m_end, next, &value, &plain);
    if (size > 0) *out = plain ? value : nmea_fields::FieldInt(m_pos, size, 10);
    return advancePastSeparator(size);
  }

  // An integer in exactly `width` characters, whatever they are; nothing after it.
  [[gnu::always_inline]] bool fixedInteger(int width, int* out) {
    if (m_pos >= m_end || m_end - m_pos < width) return false;
    *out = nmea_fields::FieldInt(m_pos, width, 10);
    m_pos += width;
    m_processed++;
    return true;
  }

  // One character, none when it is `next` itself; then `next`.
  [[gnu::always_inline]] bool letter(char next, char* out) {
    if (m_pos >= m_end) return false;
    if (*m_pos != next) *out = *m_pos++;
    m_processed++;
    return literal(next);
  }

  // A text field, then `next`, as a view of the field: at most kMaxTextField bytes, and only
  // those before a NUL byte (what a C string copy of it would hold). Left alone when the
  // field is empty.
  [[gnu::always_inline]] bool text(char next, const char** out, int* outLength) {
    if (m_pos >= m_end) return false;
    const char* p = m_pos;
    while (p < m_end && *p != next) p++;
    int size = static_cast<int>(p - m_pos);
    if (size > 0) {
      int kept = size < nmea_fields::kMaxTextField ? size : nmea_fields::kMaxTextField;
      const void* nul = memchr(m_pos, '\0', kept);
      *out = m_pos;
      *outLength = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - m_pos) : kept;
    }
    return advancePastSeparator(size);
  }

private:
  static bool EndsNumber(char c) { return c == '.' || (c >= '0' && c <= '9'); }

  // The common fields, "digits" and "digits.digits" (or nothing) directly followed by `next`,
  // read without looking for the end of the source: a source whose last byte cannot continue
  // a number (a framed sentence ends in LF) stops every run of digits and points before its
  // end, so the separator is there too. Stores the value as ScanIntField/ScanRealField would,
  // moves past the separator and returns true; false for anything else (signs included),
  // which they then read.
  [[gnu::always_inline]] bool GuardedInt(char next, int* out) {
    const char* p = m_pos;
    unsigned result = 0;
    for (unsigned digit; (digit = static_cast<unsigned>(*p - '0')) < 10; p++) result = result * 10 + digit;
    if (*p != next || p - m_pos > 9) return false;
    if (p > m_pos) *out = static_cast<int>(result);
    m_pos = p + 1;
    m_processed++;
    return true;
  }

  [[gnu::always_inline]] bool GuardedReal(char next, double* out) {
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = m_pos;
    unsigned long long result = 0;
    for (unsigned digit; (digit = static_cast<unsigned>(*p - '0')) < 10; p++) result = result * 10 + digit;
    const char* point = p;
    if (*p == '.')
      for (unsigned digit; (digit = static_cast<unsigned>(*++p - '0')) < 10;) result = result * 10 + digit;
    long digits = (point - m_pos) + (p > point ? p - point - 1 : 0);
    if (*p != next || digits > 15 || (digits == 0 && p > m_pos)) return false;
    // Digits and power of ten are exact doubles: the division is correctly rounded, as strtod.
    if (digits > 0) *out = static_cast<double>(result) / kPowersOfTen[p > point ? p - point - 1 : 0];
    m_pos = p + 1;
    m_processed++;
    return true;
  }

  // After a field that ran up to its separator: the separator is there unless the source
  // ended first, so the literal matches exactly when source is left.
  bool advancePastSeparator(int size) {
    m_pos += size;
    m_processed++;
    if (m_pos >= m_end) return false;
    m_pos++;
    return true;
  }

  const char* m_pos;
  const char* m_end;
  bool m_guarded;  // the last byte stops runs of digits and points
  int m_processed = 0;
};
