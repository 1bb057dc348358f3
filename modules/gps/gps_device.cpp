#include "gps_device.h"

#include <cmath>
#include <climits>
#include <cwctype>

namespace {

// Decimal number at text (up to the next comma); 0 when there is none.
long FieldNumber(const wchar_t* text) {
  wchar_t* end = nullptr;
  long value = wcstol(text, &end, 10);
  return end == text ? 0 : value;
}

void SetFrame(GpsPortSettings* s, int dataBits, int parity, int stopBits) {
  s->dataBits = dataBits;
  s->parity = parity;
  s->stopBits = stopBits;
}

}  // namespace

void ParseGpsDevice(const wchar_t* text, GpsPortSettings* s) {
  wcsncpy(s->port, text, GPS_CONFIG_LENGTH - 1);
  s->port[GPS_CONFIG_LENGTH - 1] = 0;
  s->speed = 4800;
  SetFrame(s, 8, 0, 1);

  wchar_t* speed = wcschr(s->port, L',');
  if (speed == nullptr) return;
  *speed++ = 0;  // the port name ends at the first comma
  long baud = FieldNumber(speed);
  if (baud == 0) return;
  // Any other number is taken as configured (kept within the int range); a speed the port
  // cannot use is reported when the port is set up.
  s->speed = baud > INT_MAX ? INT_MAX : (baud < INT_MIN ? INT_MIN : static_cast<int>(baud));

  const wchar_t* data = wcschr(speed, L',');
  if (data == nullptr) return;
  data++;
  long bits = FieldNumber(data);
  if (bits < 5 || bits > 8) return;
  s->dataBits = static_cast<int>(bits);

  const wchar_t* parity = wcschr(data, L',');
  if (parity == nullptr) return;
  parity++;
  wchar_t p = towlower(*parity);
  s->parity = p == L'e' ? 2 : (p == L'o' ? 1 : 0);

  const wchar_t* stop = wcschr(parity, L',');
  s->stopBits = (stop != nullptr && stop[1] == L'2') ? 2 : 1;
}

const wchar_t* GpsParityName(int parity) { return parity == 2 ? L"EVEN" : (parity == 1 ? L"ODD" : L"NONE"); }

double NmeaToDegrees(double value) {
  double a = fabs(value);
  double d = trunc(a / 100.0);
  double degrees = d + (a - 100.0 * d) / 60.0;
  return value < 0 ? -degrees : degrees;
}

int GpsAccuracy(int uere, double hdop) {
  double accuracy = static_cast<double>(uere) * hdop;
  if (std::isnan(accuracy)) return 0;
  if (accuracy >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (accuracy <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(accuracy);
}
