// The field scanner: directive counting, empty fields, widths and conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nmea_parser.h"

namespace {

int Scan(const std::string& source, const char* format, int* a, int* b, int* c) {
  return NmeaScan(source.data(), static_cast<int>(source.size()), format, a, b, c);
}

TEST(NmeaScan, IntegerDirectives) {
  struct Case {
    std::string source;
    const char* format;
    int processed;
    int a, b, c;  // -1: left untouched
  } cases[] = {
      {"1,2,3", "%d,%d,%d", 3, 1, 2, 3},
      {"1,,3", "%d,%d,%d", 3, 1, -1, 3},  // empty fields count and store nothing
      {",,", "%d,%d,%d", 2, -1, -1, -1},  // the source ends before the third
      {"1,2", "%d,%d,%d", 2, 1, 2, -1},
      {"1;2,3", "%d,%d,%d", 2, 1, 3, -1},      // strtol stops at ";"; the field runs to ","
      {"123456", "%2d%2d%2d", 3, 12, 34, 56},  // widths take exactly that many characters
      {"12345", "%2d%2d%2d", 2, 12, 34, -1},   // fewer than the width remain
      {"ff,17,z", "%x,%o,%d", 3, 255, 15, 0},
      {"1,2,3", "%d,%q,%d", 2, 1, -1, -1},  // unknown letter: counted, then the end
      {"-7,+8,9x", "%d,%i,%u", 3, -7, 8, 9},
      {"1*4", "%d,%d*", 1, 1, -1, -1},  // "1*4" to the end: strtol stops at "*"
      {"5,6", "X%d", 0, -1, -1, -1},    // a literal mismatch stops at once
  };
  for (const auto& t : cases) {
    int a = -1, b = -1, c = -1;
    EXPECT_EQ(t.processed, Scan(t.source, t.format, &a, &b, &c)) << t.source << " / " << t.format;
    EXPECT_EQ(t.a, a) << t.source;
    EXPECT_EQ(t.b, b) << t.source;
    EXPECT_EQ(t.c, c) << t.source;
  }
}

TEST(NmeaScan, CharactersStringsAndDoubles) {
  char c1 = '?', c2 = '?';
  double d = -1;
  char s[NMEA_SCAN_STRING_SIZE] = "untouched";
  std::string src = "N,,4807.038,abc*1F";
  EXPECT_EQ(4, NmeaScan(src.data(), (int)src.size(), "%C,%C,%f,%s*", &c1, &c2, &d, s));
  EXPECT_EQ('N', c1);
  EXPECT_EQ('?', c2);  // "," follows at once: an empty character field
  EXPECT_DOUBLE_EQ(4807.038, d);
  EXPECT_STREQ("abc", s);

  // A character directive takes one character even when more follow; the literal after it
  // then fails to match.
  c1 = '?';
  src = "NS,1";
  EXPECT_EQ(1, NmeaScan(src.data(), (int)src.size(), "%C,%d", &c1, nullptr));
  EXPECT_EQ('N', c1);

  // Only `length` bytes are looked at, terminator or not.
  int a = -1;
  src = "12,34";
  EXPECT_EQ(1, NmeaScan(src.data(), 2, "%d,%d", &a, nullptr));
  EXPECT_EQ(12, a);
}

// Numeric fields are converted in place, most without the C library: the results must be
// exactly strtol's (narrowed to int) and strtod's on a terminated copy of the field.
TEST(NmeaScan, NumbersAsTheCLibraryReadsThem) {
  const char* fields[] = {"0",           "-0",
                          "007",         "42",
                          "-17",         "123456789",
                          "1234567890",  "-2147483648",
                          "99999999999", "123456789012345678",
                          "4807.038",    "-0.5",
                          "5.",          ".5",
                          "-.",          "-",
                          "1.2.3",       "1e3",
                          "2.5E-3",      "0x1A",
                          "+5",          " 5",
                          "12ab",        "1234567890123456",
                          "0.1",         "inf",
                          "-nan",        "1e400",
                          "2.1*1",       "46*70",
                          "7-3",         "1.5e",
                          "1.5x",        "3 ",
                          "5.5.5",       "-12:"};
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    std::string src = std::string(field) + "," + field + ",9";
    int i = -1;
    double d = -1;
    ASSERT_EQ(2, NmeaScan(src.data(), (int)src.size(), "%d,%f,", &i, &d));
    EXPECT_EQ(static_cast<int>(strtol(field, nullptr, 10)), i);
    double expected = strtod(field, nullptr);
    EXPECT_EQ(0, memcmp(&expected, &d, sizeof(double))) << d << " vs " << expected;
  }
}

TEST(NmeaScan, OverlongFields) {
  std::string digits(300, '7');
  int a = -1;
  double d = -1;
  std::string src = digits + "," + digits;
  EXPECT_EQ(2, NmeaScan(src.data(), (int)src.size(), "%d,%f", &a, &d));
  EXPECT_EQ(0, a);  // longer than 255 characters: stored as 0
  EXPECT_EQ(0.0, d);

  // Strings are cut to the documented buffer size instead of overrunning it.
  char s[NMEA_SCAN_STRING_SIZE];
  src = std::string(1000, 'x') + ",1";
  EXPECT_EQ(2, NmeaScan(src.data(), (int)src.size(), "%s,%d", s, &a));
  EXPECT_EQ(std::string(NMEA_SCAN_STRING_SIZE - 1, 'x'), s);
  EXPECT_EQ(1, a);
}

TEST(NmeaScan, DegenerateArguments) {
  EXPECT_EQ(0, NmeaScan(nullptr, 5, "%d"));
  EXPECT_EQ(0, NmeaScan("1", -1, "%d"));
  EXPECT_EQ(0, NmeaScan("1", 0, "%d"));
  EXPECT_EQ(0, NmeaScan("1", 1, ""));
  int a = -1;
  EXPECT_EQ(0, NmeaScan("1", 1, "%", &a));  // no type letter
  EXPECT_EQ(-1, a);
}

}  // namespace
