/*
 * Holds the replaceable clock behind WeatherNow and turns ISO 8601 text into UNIX seconds. The
 * clock is a function pointer in an atomic, so a reader on any thread gets either the system clock
 * or whichever clock SetWeatherClock last stored. ParseIsoTimestamp scans the fixed-width fields,
 * checks them against the calendar, reads the zone suffix, then converts with timegm and subtracts
 * the offset; every failure returns 0.
 */
#include "weather_clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

int64_t SystemClock() { return static_cast<int64_t>(time(nullptr)); }

std::atomic<WeatherClockFunc> s_clock{SystemClock};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12 because it indexes the table; FieldsInRange checks it before
  // calling. February gets 29 in 2024 and 2000 but 28 in 1900.
  return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

// timegm() would quietly roll "2024-02-30" over into March; such a time is rejected instead.
bool FieldsInRange(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  // A second of 60 is let through for a leap second; timegm carries it into the next minute.
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

// Parses "hh:mm" right after the sign; it must reach the end of the text.
bool ParseOffset(const char* text, int* seconds) {
  int hours = 0, minutes = 0, consumed = 0;
  // %n records how far the scan got, so trailing text such as "05:30x" is rejected.
  if (sscanf(text, "%2d:%2d%n", &hours, &minutes, &consumed) != 2 || text[consumed] != 0) return false;
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
  *seconds = hours * 3600 + minutes * 60;
  return true;
}

}  // namespace

int64_t WeatherNow() { return s_clock.load()(); }

// Storing the system clock in place of null means WeatherNow never calls a null pointer.
void SetWeatherClock(WeatherClockFunc clock) { s_clock.store(clock != nullptr ? clock : SystemClock); }

int64_t ParseIsoTimestamp(const char* text) {
  if (text == nullptr) return 0;
  int year, month, day, hour, minute, second, consumed = 0;
  // %n is not counted in the result, so 6 means every field matched; text without seconds stops
  // short of 6.
  if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) < 6) return 0;
  if (!FieldsInRange(year, month, day, hour, minute, second)) return 0;

  const char* suffix = text + consumed;
  int offset = 0;
  if (suffix[0] == 'Z' && suffix[1] == 0) {
    offset = 0;
  } else if (suffix[0] == '+' || suffix[0] == '-') {
    if (!ParseOffset(suffix + 1, &offset)) return 0;
    // For "2024-06-01T02:00:00+02:00", timegm reads 02:00 as UTC and the 7200 s offset is
    // subtracted, giving 1717200000.
    if (suffix[0] == '-') offset = -offset;
  } else {
    return 0;
  }

  struct tm broken = {};
  broken.tm_year = year - 1900;
  broken.tm_mon = month - 1;
  broken.tm_mday = day;
  broken.tm_hour = hour;
  broken.tm_min = minute;
  broken.tm_sec = second;
  broken.tm_isdst = 0;
  return static_cast<int64_t>(timegm(&broken)) - offset;
}
