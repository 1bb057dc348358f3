// Geographic location and its degrees-minutes-seconds texts.
#include "kv_geo.h"

#include <charconv>
#include <cmath>
#include <cwchar>
#include <cwctype>

static bool InRange(double value, double limit) { return std::isfinite(value) && std::fabs(value) <= limit; }

GeoLocation::GeoLocation() : m_type(GL_UNSET), m_isValid(false), m_lat(0), m_lon(0), m_accuracy(0), m_timestamp(0) {
  setTexts();
}

GeoLocation::GeoLocation(int type, double latitude, double longitude, int accuracy, time_t timestamp)
    : m_type(type),
      m_isValid(InRange(latitude, 90) && InRange(longitude, 180)),
      m_lat(latitude),
      m_lon(longitude),
      m_accuracy(accuracy),
      m_timestamp(timestamp) {
  setTexts();
}

GeoLocation::GeoLocation(int type, const wchar_t* latitude, const wchar_t* longitude, int accuracy, time_t timestamp)
    : m_type(type), m_isValid(false), m_lat(0), m_lon(0), m_accuracy(accuracy), m_timestamp(timestamp) {
  double lat, lon;
  if (parseLatitude(latitude, &lat) && parseLongitude(longitude, &lon)) {
    m_isValid = true;
    m_lat = lat;
    m_lon = lon;
  }
  setTexts();
}

// Rounds to thousandths of an arc second first, so that 59.9996" carries into the next
// minute instead of printing as 60.000".
static void FormatCoordinate(double value, double limit, wchar_t positive, wchar_t negative, int degreeDigits,
                             wchar_t* out, size_t size) {
  if (!InRange(value, limit)) {
    out[0] = 0;
    return;
  }
  long long total = std::llround(std::fabs(value) * 3600000.0);
  int degrees = static_cast<int>(total / 3600000);
  int minutes = static_cast<int>(total / 60000 % 60);
  int seconds = static_cast<int>(total / 1000 % 60);
  int thousandths = static_cast<int>(total % 1000);
  // A value that rounds to zero is not "south" or "west" of anything.
  wchar_t hemisphere = value < 0 && total > 0 ? negative : positive;
  swprintf(out, size, L"%lc %0*d\u00B0 %02d' %02d.%03d\"", hemisphere, degreeDigits, degrees, minutes, seconds,
           thousandths);
}

void GeoLocation::setTexts() {
  FormatCoordinate(m_lat, 90, L'N', L'S', 2, m_latStr, sizeof(m_latStr) / sizeof(wchar_t));
  FormatCoordinate(m_lon, 180, L'E', L'W', 3, m_lonStr, sizeof(m_lonStr) / sizeof(wchar_t));
}

namespace {

struct Cursor {
  const wchar_t* p;
  void skipSpaces() {
    while (*p != 0 && iswspace(*p)) p++;
  }
};

// Plain decimal number without sign or exponent; *isInteger tells whether it had a fraction.
// from_chars keeps the conversion exact and independent of the process locale.
bool ReadNumber(Cursor& c, double* value, bool* isInteger) {
  char digits[40];
  size_t n = 0;
  *isInteger = true;
  for (; iswdigit(*c.p) || *c.p == L'.'; c.p++) {
    if (n + 1 >= sizeof(digits)) return false;
    if (*c.p == L'.') {
      if (!*isInteger) return false;
      *isInteger = false;
    }
    digits[n++] = static_cast<char>(*c.p);
  }
  if (n == 0 || digits[0] == '.' || digits[n - 1] == '.') return false;
  auto result = std::from_chars(digits, digits + n, *value);
  return result.ec == std::errc() && result.ptr == digits + n;
}

bool IsUnitMark(wchar_t ch, int component) {
  static const wchar_t* marks[] = {L"\u00B0", L"'\u2032", L"\"\u2033"};
  return ch != 0 && wcschr(marks[component], ch) != nullptr;
}

// Degrees, optionally followed by minutes and seconds, each optionally with its mark
// (° ' "). Only the last component may have a fraction; minutes and seconds stay below 60.
bool ReadComponents(Cursor& c, double* result) {
  double parts[3] = {0, 0, 0};
  int count = 0;
  bool lastWasInteger = true;
  while (count < 3) {
    c.skipSpaces();
    if (!iswdigit(*c.p)) break;
    if (!lastWasInteger) return false;
    if (!ReadNumber(c, &parts[count], &lastWasInteger)) return false;
    c.skipSpaces();
    if (IsUnitMark(*c.p, count)) c.p++;
    count++;
  }
  if (count == 0 || parts[1] >= 60 || parts[2] >= 60) return false;
  *result = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return true;
}

bool ParseCoordinate(const wchar_t* text, wchar_t positive, wchar_t negative, double limit, double* value) {
  if (text == nullptr) return false;
  Cursor c{text};
  c.skipSpaces();
  int sign = 0;  // 0: none given yet
  wchar_t first = towupper(*c.p);
  if (first == positive || first == negative) {
    sign = first == positive ? 1 : -1;
    c.p++;
  } else if (*c.p == L'-' || *c.p == L'+') {
    sign = *c.p == L'-' ? -1 : 1;
    c.p++;
  }
  bool signGiven = sign != 0;
  double magnitude;
  if (!ReadComponents(c, &magnitude)) return false;
  c.skipSpaces();
  wchar_t last = towupper(*c.p);
  if (last == positive || last == negative) {
    if (signGiven) return false;  // "N 48 S" or "-48 N": contradictory or doubled
    sign = last == positive ? 1 : -1;
    c.p++;
    c.skipSpaces();
  }
  if (*c.p != 0 || magnitude > limit) return false;
  *value = sign < 0 ? -magnitude : magnitude;
  return true;
}

}  // namespace

bool GeoLocation::parseLatitude(const wchar_t* text, double* value) {
  return ParseCoordinate(text, L'N', L'S', 90, value);
}

bool GeoLocation::parseLongitude(const wchar_t* text, double* value) {
  return ParseCoordinate(text, L'E', L'W', 180, value);
}
