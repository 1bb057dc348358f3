// The field scanner behind every sentence format. It works on the sentence in place (no
// terminator needed): numeric fields are converted where they stand.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <kv_numbers.h>

#include "nmea_parser.h"

namespace {

constexpr int kMaxNumericField = 255;

// Length of the field that starts at source[pos] for a directive with the given width,
// type letter and following format character. -1: fewer than `width` characters remain.
int FieldLength(const char* source, int length, int pos, int width, char type, char next) {
  int remaining = length - pos;
  if (width > 0) return width <= remaining ? width : -1;
  if (type == 'C' || type == 'c') return source[pos] != next ? 1 : 0;
  if (next == '\0') return remaining;
  // Fields are a few characters long: a plain loop beats a library call here.
  const char* start = source + pos;
  const char* end = source + length;
  const char* p = start;
  while (p < end && *p != next) p++;
  return static_cast<int>(p - start);
}

// A numeric field as strtod reads it; 0 when it is too long or holds no number.
double FieldDouble(const char* field, int size) {
  double value = 0.0;
  if (size > kMaxNumericField || !ConvertDouble(field, field + size, &value)) return 0.0;
  return value;
}

// A numeric field as strtol reads it, narrowed to int; 0 when it is too long or holds no number.
int FieldInt(const char* field, int size, int base) {
  long value = 0;
  if (size > kMaxNumericField || !ConvertLong(field, field + size, base, &value)) return 0;
  return static_cast<int>(value);
}

// Stores a non-empty field; false for an unknown type letter (ends the scan).
bool StoreField(char type, const char* field, int size, va_list* args) {
  switch (type) {
    case 'C':
    case 'c': *va_arg(*args, char*) = field[0]; return true;
    case 's':
    case 'S': {
      char* out = va_arg(*args, char*);
      int n = size < NMEA_SCAN_STRING_SIZE - 1 ? size : NMEA_SCAN_STRING_SIZE - 1;
      memcpy(out, field, n);
      out[n] = '\0';
      return true;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': *va_arg(*args, double*) = FieldDouble(field, size); return true;
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      int base = (type == 'x' || type == 'X') ? 16 : (type == 'o' ? 8 : 10);
      *va_arg(*args, int*) = FieldInt(field, size, base);
      return true;
    }
    default: return false;
  }
}

// Skips the output pointer of a directive whose field is empty, so later outputs line up.
// False for an unknown type letter.
bool SkipOutput(char type, va_list* args) {
  switch (type) {
    case 'C':
    case 'c':
    case 's':
    case 'S': (void)va_arg(*args, char*); return true;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': (void)va_arg(*args, double*); return true;
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': (void)va_arg(*args, int*); return true;
    default: return false;
  }
}

// A numeric directive without width that ends at the format character `next`: stores the
// field (nothing when it is empty) and returns its length.
int ScanIntField(const char* field, const char* end, char next, int* value, bool* plain);
int ScanRealField(const char* field, const char* end, char next, double* value, bool* plain);

int ScanNumericField(char type, const char* field, const char* end, char next, va_list* args) {
  bool plain = false;
  int size;
  if (type == 'd' || type == 'i' || type == 'u') {
    int value = 0;
    size = ScanIntField(field, end, next, &value, &plain);
    int* out = va_arg(*args, int*);
    if (size > 0) *out = plain ? value : FieldInt(field, size, 10);
  } else {
    double value = 0;
    size = ScanRealField(field, end, next, &value, &plain);
    double* out = va_arg(*args, double*);
    if (size > 0) *out = plain ? value : FieldDouble(field, size);
  }
  return size;
}

// The common fields, "[-]digits" and "[-]digits.digits", are converted while their end is
// searched: one pass instead of two. Each returns the field's length (up to `next`) and sets
// `plain` when it converted the field; otherwise the caller converts it as any other.
int ScanIntField(const char* field, const char* end, char next, int* value, bool* plain) {
  const char* p = field;
  bool negative = p < end && *p == '-' && next != '-';
  if (negative) p++;
  int result = 0;
  int digits = 0;
  for (; p < end && *p != next; p++) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (digit >= 10 || digits == 9) {  // nine digits cannot overflow; anything else goes the long way
      while (p < end && *p != next) p++;
      *plain = false;
      return static_cast<int>(p - field);
    }
    result = result * 10 + static_cast<int>(digit);
    digits++;
  }
  *plain = digits > 0;
  *value = negative ? -result : result;
  return static_cast<int>(p - field);
}

int ScanRealField(const char* field, const char* end, char next, double* value, bool* plain) {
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
      while (p < end && *p != next) p++;
      *plain = false;
      return static_cast<int>(p - field);
    }
  }
  // Digits and power of ten are exact doubles: the division is correctly rounded, as strtod.
  *plain = digits > 0;
  double converted = static_cast<double>(result) / kPowersOfTen[fraction];
  *value = negative ? -converted : converted;
  return static_cast<int>(p - field);
}

}  // namespace

int NmeaScan(const char* source, int length, const char* format, ...) {
  if (source == nullptr || format == nullptr || length < 0) return 0;
  va_list args;
  va_start(args, format);
  int processed = 0;
  int pos = 0;
  const char* f = format;
  while (*f != '\0' && pos < length) {
    if (*f != '%') {
      if (*f != source[pos]) break;
      f++;
      pos++;
      continue;
    }
    f++;
    int width = 0;
    for (; *f >= '0' && *f <= '9'; f++) {
      if (width < 100000000)  // keeps absurd widths from overflowing; they fail anyway
        width = width * 10 + (*f - '0');
    }
    char type = *f;
    if (type == '\0') break;
    f++;
    if (width == 0 && *f != '\0' &&
        (type == 'd' || type == 'i' || type == 'u' || type == 'f' || type == 'e' || type == 'E' || type == 'g' ||
         type == 'G')) {
      pos += ScanNumericField(type, source + pos, source + length, *f, &args);
      processed++;
      continue;
    }
    int size = FieldLength(source, length, pos, width, type, *f);
    if (size < 0) break;
    processed++;
    bool known = size > 0 ? StoreField(type, source + pos, size, &args) : SkipOutput(type, &args);
    if (!known) break;
    pos += size;
  }
  va_end(args);
  return processed;
}
