// GeoLocation: degrees-minutes-seconds texts and coordinate parsing.
#include <cmath>
#include <gtest/gtest.h>

#include "kv_geo.h"

namespace {

// One coordinate pair and the texts it must print as.
struct TextCase {
  double lat, lon;
  const wchar_t* latText;
  const wchar_t* lonText;
};

// Example: 16.373 is 16°, then 0.373 × 60 = 22.38', then 0.38 × 60 = 22.8". Latitude degrees take
// two digits and longitude degrees three, and negative values print as S or W. For 10.99999999,
// the fraction × 3600 = 3599.99996", which rounds to 3600.000 and carries up to 11°.
const TextCase TEXT_CASES[] = {
    {48.0 + 12.0 / 60 + 30.0 / 3600, 16.373, L"N 48\u00B0 12' 30.000\"", L"E 016\u00B0 22' 22.800\""},
    {-33.8688, -151.2093, L"S 33\u00B0 52' 07.680\"", L"W 151\u00B0 12' 33.480\""},
    {0, 0, L"N 00\u00B0 00' 00.000\"", L"E 000\u00B0 00' 00.000\""},
    {90, 180, L"N 90\u00B0 00' 00.000\"", L"E 180\u00B0 00' 00.000\""},
    {-90, -180, L"S 90\u00B0 00' 00.000\"", L"W 180\u00B0 00' 00.000\""},
    // Rounding to thousandths of a second carries into minutes and degrees.
    {10.99999999, 9.9999999, L"N 11\u00B0 00' 00.000\"", L"E 010\u00B0 00' 00.000\""},
    // Too small to show: no hemisphere flip for a value that prints as zero.
    {-0.0000001, -0.0000001, L"N 00\u00B0 00' 00.000\"", L"E 000\u00B0 00' 00.000\""},
    {1.0 / 3600 / 1000, 0.5, L"N 00\u00B0 00' 00.001\"", L"E 000\u00B0 30' 00.000\""},
};

TEST(GeoLocationTest, TextsInDegreesMinutesSeconds) {
  for (const auto& c : TEXT_CASES) {
    // Failures are labelled with the coordinate pair.
    SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon);
    GeoLocation loc(GL_GPS, c.lat, c.lon, 28, 1700000000);
    EXPECT_TRUE(loc.isValid());
    EXPECT_STREQ(loc.getLatitudeAsString(), c.latText);
    EXPECT_STREQ(loc.getLongitudeAsString(), c.lonText);
    // The texts read back to the value (to the printed precision).
    double lat, lon;
    ASSERT_TRUE(GeoLocation::parseLatitude(c.latText, &lat));
    ASSERT_TRUE(GeoLocation::parseLongitude(c.lonText, &lon));
    // 0.0005 / 3600 degrees is half a thousandth of a second, the rounding of the printed text.
    EXPECT_NEAR(lat, c.lat, 0.0005 / 3600);
    EXPECT_NEAR(lon, c.lon, 0.0005 / 3600);
  }
}

TEST(GeoLocationTest, KeepsItsValuesAndDefaultsToUnset) {
  GeoLocation loc(GL_GPS, 48.1173, 11.516666, 28, 1700000123);
  EXPECT_EQ(loc.getType(), GL_GPS);
  EXPECT_DOUBLE_EQ(loc.getLatitude(), 48.1173);
  EXPECT_DOUBLE_EQ(loc.getLongitude(), 11.516666);
  EXPECT_EQ(loc.getAccuracy(), 28);
  EXPECT_EQ(loc.getTimestamp(), 1700000123);

  // A default-constructed location is unset, invalid and all zero, yet still prints the zero
  // texts.
  GeoLocation none;
  EXPECT_EQ(none.getType(), GL_UNSET);
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getLatitude(), 0);
  EXPECT_EQ(none.getAccuracy(), 0);
  EXPECT_EQ(none.getTimestamp(), 0);
  EXPECT_STREQ(none.getLatitudeAsString(), L"N 00\u00B0 00' 00.000\"");
  EXPECT_STREQ(none.getLongitudeAsString(), L"E 000\u00B0 00' 00.000\"");

  // Out of range or not a number: invalid, and no text that would claim a position.
  for (auto bad : {GeoLocation(GL_MANUAL, 90.5, 0, 0, 0), GeoLocation(GL_MANUAL, 0, -180.01, 0, 0),
                   GeoLocation(GL_MANUAL, NAN, 0, 0, 0), GeoLocation(GL_MANUAL, 0, INFINITY, 0, 0)}) {
    // Latitude beyond 90, longitude beyond 180, NaN and infinity are all invalid.
    EXPECT_FALSE(bad.isValid());
  }
  // Each text is checked on its own: the out-of-range latitude prints empty while the valid
  // longitude still prints.
  GeoLocation far(GL_MANUAL, 95, 10, 0, 0);
  EXPECT_STREQ(far.getLatitudeAsString(), L"");
  EXPECT_STREQ(far.getLongitudeAsString(), L"E 010\u00B0 00' 00.000\"");
}

// `value` is compared only when parsing is expected to succeed.
struct ParseCase {
  const wchar_t* text;
  bool latitude;  // parse as latitude (else longitude)
  bool ok;
  double value;
};

// The accepted forms are decimal with a sign or surrounding spaces, a hemisphere letter before or
// after in either case, degrees-minutes-seconds with or without symbols, and decimal minutes (48 +
// 12.5/60 = 48.2083). Rejected are values out of range, a letter of the other axis, a sign
// together with a letter, minutes or seconds of 60, a fraction before another component, a fourth
// component, malformed decimals, exponents, nan and empty text.
const ParseCase PARSE_CASES[] = {
    {L"48.2083", true, true, 48.2083},
    {L"-48.2083", true, true, -48.2083},
    {L"+16.5", false, true, 16.5},
    {L"  16.5  ", false, true, 16.5},
    {L"N 48\u00B0 12' 30.000\"", true, true, 48.208333333333},
    {L"s 48\u00B0 12' 30\"", true, true, -48.208333333333},
    {L"48\u00B0 12' 30\" S", true, true, -48.208333333333},
    {L"48 12 30", true, true, 48.208333333333},
    {L"48\u00B0 12.5'", true, true, 48.208333333333},
    {L"W 016\u00B0 22' 22.800\"", false, true, -16.373},
    {L"E 179\u00B0 59' 59.999\"", false, true, 179.99999972222},
    {L"16.373 W", false, true, -16.373},
    {L"90", true, true, 90},
    {L"180", false, true, 180},
    {L"90.0001", true, false, 0},
    {L"N 91\u00B0 00' 00.000\"", true, false, 0},
    {L"180.5", false, false, 0},
    {L"E 48", true, false, 0},  // longitude letter for a latitude
    {L"N 48", false, false, 0},
    {L"N 48 S", true, false, 0},  // two hemispheres
    {L"-48 S", true, false, 0},   // sign and hemisphere
    {L"48\u00B0 60' 00\"", true, false, 0},
    {L"48\u00B0 12' 60\"", true, false, 0},
    {L"48.5\u00B0 12'", true, false, 0},  // fraction before a further component
    {L"48 12 30 5", true, false, 0},
    {L"48..2", true, false, 0},
    {L"48.", true, false, 0},
    {L".5", true, false, 0},
    {L"1e1", true, false, 0},
    {L"nan", true, false, 0},
    {L"", true, false, 0},
    {L"N", true, false, 0},
};

TEST(GeoLocationTest, ParsesDecimalAndDegreesMinutesSeconds) {
  for (const auto& c : PARSE_CASES) {
    SCOPED_TRACE(testing::Message() << (c.latitude ? "lat " : "lon ") << '"' << c.text << '"');
    // Preset to a recognizable value; it is read only when both the result and the case report
    // success.
    double value = 12345;
    bool ok = c.latitude ? GeoLocation::parseLatitude(c.text, &value) : GeoLocation::parseLongitude(c.text, &value);
    EXPECT_EQ(ok, c.ok);
    if (ok && c.ok) {
      EXPECT_NEAR(value, c.value, 1e-9);
    }
  }
  double value;
  // Null text is rejected instead of being read.
  EXPECT_FALSE(GeoLocation::parseLatitude(nullptr, &value));
}

TEST(GeoLocationTest, ConstructsFromTexts) {
  // Each text is parsed, so the DMS latitude and decimal longitude give a valid location.
  GeoLocation loc(GL_MANUAL, L"N 48\u00B0 12' 30.000\"", L"16.373", 5, 42);
  EXPECT_TRUE(loc.isValid());
  EXPECT_NEAR(loc.getLatitude(), 48.208333333333, 1e-9);
  EXPECT_STREQ(loc.getLongitudeAsString(), L"E 016\u00B0 22' 22.800\"");
  EXPECT_EQ(loc.getTimestamp(), 42);

  // "east" does not parse as a longitude, so the whole location is invalid.
  GeoLocation bad(GL_MANUAL, L"48", L"east", 5, 42);
  EXPECT_FALSE(bad.isValid());
}

}  // namespace
