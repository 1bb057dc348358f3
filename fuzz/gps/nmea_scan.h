// The general field scanner: a format of directives and literals walked over a field in
// place, as the sentence rules were first written. The GPS module reads its fields with
// NmeaFieldReader (nmea_fields.h); the fuzz targets keep this scanner as the reference the
// reader must agree with (nmea_sentence_diff) and fuzz it on its own (nmea_scan).
#pragma once

#include "nmea_fields.h"

// Walks `format` and the first `length` bytes of `source` together and returns the number of
// directives processed. Literal format characters must match; "%[width]X" reads a field (with
// a width: exactly that many characters; without: up to the next occurrence of the format
// character that follows the directive). Empty fields count but store nothing. Types: C/c
// char*; s/S char* of at least NMEA_SCAN_STRING_SIZE bytes (longer fields are cut, as the
// reader cuts its text fields); e/E/f/g/G double*; d/i/u int* (decimal); x/X int* (hex); o
// int* (octal). Numeric fields longer than 255 characters store 0. An unknown type letter
// ends the scan.
constexpr int NMEA_SCAN_STRING_SIZE = nmea_fields::kMaxTextField + 1;
int NmeaScan(const char* source, int length, const char* format, ...);
