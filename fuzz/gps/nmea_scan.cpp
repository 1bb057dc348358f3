// The general field scanner (see nmea_scan.h): each directive converted with the field
// reader's conversions (nmea_fields.h), the format interpreted as it goes.
#include "nmea_scan.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using nmea_fields::FieldDouble;
using nmea_fields::FieldInt;
using nmea_fields::ScanIntField;
using nmea_fields::ScanRealField;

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
