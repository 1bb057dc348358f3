// Port configuration text, degrees from the NMEA form and the accuracy estimate.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "gps_device.h"
#include "gps_module.h"
#include "readme_keys.h"

namespace {

// Each row pairs a configuration text with the port, speed, data bits, parity and stop bits
// expected after parsing. A missing, zero or non-numeric speed gives 4800, and a non-numeric speed
// also leaves the later fields unread. A speed too large for int is clamped to INT_MAX. Parity
// letters are read in either case, and unknown ones stay 0. An empty parity field still lets the
// stop bits be read, and 1.5 stop bits is read as 1.
TEST(GpsDevice, ConfigurationTexts) {
  struct Case {
    const wchar_t* text;
    const wchar_t* port;
    int speed, dataBits, parity, stopBits;
  } cases[] = {
      {L"COM3:,9600,8,N,1", L"COM3:", 9600, 8, 0, 1},
      {L"COM3:", L"COM3:", 4800, 8, 0, 1},
      {L"COM1:", L"COM1:", 4800, 8, 0, 1},
      {L"COM3:,9600,9", L"COM3:", 9600, 8, 0, 1},
      {L"COM3:,9600,9,E,2", L"COM3:", 9600, 8, 0, 1},  // bad data bits: the rest is not read
      {L"COM3:,0", L"COM3:", 4800, 8, 0, 1},
      {L"COM3:,fast,7,E,2", L"COM3:", 4800, 8, 0, 1},
      {L"COM3:,-9600,7,E", L"COM3:", -9600, 7, 2, 1},  // not 0: kept, and refused by the port
      {L"COM3:,99999999999,7", L"COM3:", INT_MAX, 7, 0, 1},
      {L"COM3:,9600", L"COM3:", 9600, 8, 0, 1},
      {L"COM3:,9600,7", L"COM3:", 9600, 7, 0, 1},
      {L"COM3:,9600,7,E", L"COM3:", 9600, 7, 2, 1},
      {L"COM3:,9600,8,o,2", L"COM3:", 9600, 8, 1, 2},
      {L"COM3:,9600,8,N,1.5", L"COM3:", 9600, 8, 0, 1},
      {L"COM3:,9600,8,,2", L"COM3:", 9600, 8, 0, 2},
      {L"/dev/ttyUSB0,115200,8,n,1", L"/dev/ttyUSB0", 115200, 8, 0, 1},
      {L"/dev/pts/7,4800,5,x", L"/dev/pts/7", 4800, 5, 0, 1},
  };
  for (const auto& c : cases) {
    GpsPortSettings s;
    ParseGpsDevice(c.text, &s);
    // The label copies each wide character into one char, which is enough for these ASCII texts.
    std::string label(c.text, c.text + wcslen(c.text));
    EXPECT_STREQ(c.port, s.port) << label;
    EXPECT_EQ(c.speed, s.speed) << label;
    EXPECT_EQ(c.dataBits, s.dataBits) << label;
    EXPECT_EQ(c.parity, s.parity) << label;
    EXPECT_EQ(c.stopBits, s.stopBits) << label;
  }
  EXPECT_STREQ(L"NONE", GpsParityName(0));
  EXPECT_STREQ(L"ODD", GpsParityName(1));
  EXPECT_STREQ(L"EVEN", GpsParityName(2));
}

TEST(GpsDevice, LongConfigurationIsCut) {
  std::wstring text(1000, L'x');
  GpsPortSettings s;
  ParseGpsDevice(text.c_str(), &s);
  // A text with no comma is taken whole as the port and cut to GPS_CONFIG_LENGTH - 1 characters,
  // leaving room for the terminator.
  EXPECT_EQ(GPS_CONFIG_LENGTH - 1, wcslen(s.port));
}

// The sign applies to the whole ddmm.mmm value: 4807.038 is 48 + 7.038 / 60 = 48.1173, and -0.6 is
// 0 degrees plus -0.6 / 60 = -0.01.
TEST(GpsDevice, DegreesFromNmea) {
  struct Case {
    double nmea;
    double degrees;
  } cases[] = {
      {4807.038, 48.1173},
      {-4807.038, -48.1173},
      {1131.0, 11.516666666666667},
      {-1131.0, -11.516666666666667},
      {0.0, 0.0},
      {-0.0, 0.0},
      {9000.0, 90.0},
      {17959.9999, 179.99999833333333},
      {30.0, 0.5},
      {-0.6, -0.01},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.degrees, NmeaToDegrees(c.nmea), 1e-9) << c.nmea;
}

// The accuracy is UERE times HDOP, truncated toward zero: 32 x 0.9 = 28.8 gives 28. Products
// beyond the int range clamp to INT_MAX or INT_MIN, and NaN gives 0.
TEST(GpsDevice, AccuracyIsTruncated) {
  struct Case {
    int uere;
    double hdop;
    int accuracy;
  } cases[] = {
      {32, 0.9, 28},        {32, 1.0, 32},         {32, 0.0, 0}, {10, 2.55, 25},
      {32, 1e300, INT_MAX}, {-32, 1e300, INT_MIN}, {32, NAN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.accuracy, GpsAccuracy(c.uere, c.hdop)) << c.uere << " x " << c.hdop;
}

}  // namespace

// The README's key tables are the module's: every key documented, with the default it has.
TEST(GpsReadme, KeyTableMatchesTheModule) {
  EXPECT_EQ(kvtest::CompareReadmeKeyTables(KV_MODULE_README, {GpsConfigKeys()}), "");
}
