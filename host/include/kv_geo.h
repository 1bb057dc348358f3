// Geographic position with accuracy and time, and its text forms.
#pragma once

#include <cstdint>
#include <ctime>

enum GeoLocationType { GL_UNSET = 0, GL_MANUAL = 1, GL_GPS = 2, GL_NETWORK = 3 };

class GeoLocation {
public:
  GeoLocation();  // type GL_UNSET, 0/0, accuracy 0, time 0; not valid, texts of 0/0
  // Valid when latitude is within ±90 and longitude within ±180 (finite); a coordinate out of
  // range has an empty text.
  GeoLocation(int type, double latitude, double longitude, int accuracy, time_t timestamp);
  // Parses "N 48° 12' 30.000\"" / "48.2083" forms; isValid() tells the result.
  GeoLocation(int type, const wchar_t* latitude, const wchar_t* longitude, int accuracy, time_t timestamp);

  int getType() const { return m_type; }
  bool isValid() const { return m_isValid; }
  double getLatitude() const { return m_lat; }
  double getLongitude() const { return m_lon; }
  int getAccuracy() const { return m_accuracy; }
  time_t getTimestamp() const { return m_timestamp; }
  // Degrees, minutes and seconds: hemisphere letter (N/S, E/W; N and E for zero), blank,
  // degrees with two (latitude) or three (longitude) digits and "°", blank, two-digit minutes
  // and "'", blank, seconds with two digits and three decimals and '"'; rounded to the
  // thousandth of a second: "N 48° 12' 30.000\"" and "E 016° 22' 22.800\"".
  const wchar_t* getLatitudeAsString() const { return m_latStr; }
  const wchar_t* getLongitudeAsString() const { return m_lonStr; }

  // Parses a coordinate text: decimal degrees with optional sign ("-48.2083"), or degrees,
  // minutes and seconds with optional marks (° ' ") and a hemisphere letter before or after
  // instead of a sign ("N 48° 12' 30.000\"", "48 12 30 S", "48° 12.5'"); only the last
  // component may have a fraction. False when invalid or out of range (latitude ±90,
  // longitude ±180). Locale independent.
  static bool parseLatitude(const wchar_t* text, double* value);
  static bool parseLongitude(const wchar_t* text, double* value);

private:
  void setTexts();

  int m_type;
  bool m_isValid;
  double m_lat, m_lon;
  int m_accuracy;
  time_t m_timestamp;
  wchar_t m_latStr[20];
  wchar_t m_lonStr[20];
};
