// The receiver's port configuration: "port,speed,data,parity,stop" as in "/GPS/Device", and
// the position helpers that turn parsed NMEA values into what the module serves. Pure
// functions, so the tests check them directly.
#pragma once

#include <cstddef>
#include <cwchar>

constexpr size_t GPS_CONFIG_LENGTH = 260;  // characters, terminator included

struct GpsPortSettings {
  wchar_t port[GPS_CONFIG_LENGTH];
  int speed;
  int dataBits;
  int parity;    // 0 none, 1 odd, 2 even (Serial::set)
  int stopBits;  // 1 or 2 as logged; Serial::set takes 0 for one and 2 for two
};

// Splits the device text at commas. Missing or unusable parts fall back to 4800 baud, 8 data
// bits, no parity and one stop bit, as described in the module's README.
void ParseGpsDevice(const wchar_t* text, GpsPortSettings* settings);

// "NONE", "ODD" or "EVEN".
const wchar_t* GpsParityName(int parity);

// Degrees from the NMEA form ddmm.mmmm (dddmm.mmmm), keeping the sign.
double NmeaToDegrees(double value);

// Location accuracy in metres: UERE times HDOP, truncated; kept within the int range.
int GpsAccuracy(int uere, double hdop);
