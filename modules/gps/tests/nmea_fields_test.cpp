// The field reader: counting fields, empty fields, fixed widths, separators and conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nmea_fields.h"

namespace {

// A reader of `source`, which must outlive it.
NmeaFieldReader Reader(const std::string& source) {
  return NmeaFieldReader(source.data(), static_cast<int>(source.size()));
}
NmeaFieldReader Reader(const char* source) { return NmeaFieldReader(source, static_cast<int>(strlen(source))); }

TEST(NmeaFieldReader, IntegerFields) {
  struct Case {
    std::string source;
    int processed;
    int a, b, c;  // -1: left untouched
  } cases[] = {
      {"1,2,3", 3, 1, 2, 3},     {"1,,3", 3, 1, -1, 3},   // empty fields count and store nothing
      {",,", 2, -1, -1, -1},                              // the source ends before the third
      {"1,2", 2, 1, 2, -1},      {"1;2,3", 2, 1, 3, -1},  // strtol stops at ";"; the field runs to ","
      {"-7,+8,9x", 3, -7, 8, 9}, {"1*4", 1, 1, -1, -1},   // "1*4" to the end: strtol stops at "*"
  };
  for (const auto& t : cases) {
    int a = -1, b = -1, c = -1;
    NmeaFieldReader f = Reader(t.source);
    f.integer(',', &a) && f.integer(',', &b) && f.integer(',', &c);
    EXPECT_EQ(t.processed, f.processed()) << t.source;
    EXPECT_EQ(t.a, a) << t.source;
    EXPECT_EQ(t.b, b) << t.source;
    EXPECT_EQ(t.c, c) << t.source;
  }

  // Fixed widths take exactly that many characters, and fail when fewer remain.
  int h = -1, m = -1, s = -1;
  NmeaFieldReader clock = Reader("123456");
  EXPECT_TRUE(clock.fixedInteger(2, &h) && clock.fixedInteger(2, &m) && clock.fixedInteger(2, &s));
  EXPECT_EQ(3, clock.processed());
  EXPECT_EQ(12, h);
  EXPECT_EQ(34, m);
  EXPECT_EQ(56, s);
  s = -1;
  NmeaFieldReader shortClock = Reader("12345");
  EXPECT_FALSE(shortClock.fixedInteger(2, &h) && shortClock.fixedInteger(2, &m) && shortClock.fixedInteger(2, &s));
  EXPECT_EQ(2, shortClock.processed());
  EXPECT_EQ(-1, s);

  // A character that is not the expected one stops at once.
  int a = -1;
  NmeaFieldReader mismatch = Reader("5,6");
  EXPECT_FALSE(mismatch.literal('X') && mismatch.integer(',', &a));
  EXPECT_EQ(0, mismatch.processed());
}

TEST(NmeaFieldReader, CharactersTextAndDecimals) {
  char c1 = '?', c2 = '?';
  double d = -1;
  const char* text = nullptr;
  int textLength = -1;
  NmeaFieldReader f = Reader("N,,4807.038,abc*1F");
  f.letter(',', &c1) && f.letter(',', &c2) && f.real(',', &d) && f.text('*', &text, &textLength);
  EXPECT_EQ(4, f.processed());
  EXPECT_EQ('N', c1);
  EXPECT_EQ('?', c2);  // "," follows at once: an empty character field
  EXPECT_DOUBLE_EQ(4807.038, d);
  EXPECT_EQ("abc", std::string(text, textLength));

  // A character field takes one character even when more follow; the separator after it then
  // does not match.
  c1 = '?';
  int a = -1;
  NmeaFieldReader two = Reader("NS,1");
  EXPECT_FALSE(two.letter(',', &c1) && two.integer(',', &a));
  EXPECT_EQ(1, two.processed());
  EXPECT_EQ('N', c1);
  EXPECT_EQ(-1, a);

  // Only `length` bytes are looked at, terminator or not.
  NmeaFieldReader cut("12,34", 2);
  EXPECT_FALSE(cut.integer(',', &a) && cut.integer(',', &a));
  EXPECT_EQ(1, cut.processed());
  EXPECT_EQ(12, a);

  // Nothing to read: nothing counted, nothing stored.
  NmeaFieldReader empty("", 0);
  EXPECT_FALSE(empty.integer(',', &a));
  EXPECT_FALSE(empty.text(',', &text, &textLength));
  EXPECT_EQ(0, empty.processed());
}

// Numeric fields are converted in place, most without the C library: the results must be
// exactly strtol's (narrowed to int) and strtod's on a terminated copy of the field, both where
// the source ends in a digit and where its last byte ends every number (the framed sentences
// the parser hands over end in LF), which the reader takes as a shortcut.
TEST(NmeaFieldReader, NumbersAsTheCLibraryReadsThem) {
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
    for (const char* end : {",9", ",\r\n"}) {
      SCOPED_TRACE(std::string(field) + " ending " + (end[1] == '9' ? "in a digit" : "in LF"));
      std::string src = std::string(field) + "," + field + end;
      int i = -1;
      double d = -1;
      NmeaFieldReader f = Reader(src);
      ASSERT_TRUE(f.integer(',', &i) && f.real(',', &d));
      EXPECT_EQ(2, f.processed());
      EXPECT_EQ(static_cast<int>(strtol(field, nullptr, 10)), i);
      double expected = strtod(field, nullptr);
      EXPECT_EQ(0, memcmp(&expected, &d, sizeof(double))) << d << " vs " << expected;
    }
  }
}

TEST(NmeaFieldReader, OverlongFields) {
  std::string digits(300, '7');
  int a = -1;
  double d = -1;
  std::string twoFields = digits + "," + digits + ",";
  NmeaFieldReader numbers = Reader(twoFields);
  EXPECT_TRUE(numbers.integer(',', &a) && numbers.real(',', &d));
  EXPECT_EQ(0, a);  // longer than 255 characters: read as 0
  EXPECT_EQ(0.0, d);

  // Text views are cut to kMaxTextField bytes, and at a NUL byte.
  const char* text = nullptr;
  int length = -1;
  std::string longField = std::string(1000, 'x') + ",1";
  NmeaFieldReader longText = Reader(longField);
  EXPECT_FALSE(longText.text(',', &text, &length) && longText.integer(',', &a));
  EXPECT_EQ(2, longText.processed());
  EXPECT_EQ(std::string(nmea_fields::kMaxTextField, 'x'), std::string(text, length));
  EXPECT_EQ(1, a);
  std::string withNul("ab\0cd,", 6);
  NmeaFieldReader nul = Reader(withNul);
  EXPECT_TRUE(nul.text(',', &text, &length));
  EXPECT_EQ("ab", std::string(text, length));
}

}  // namespace
