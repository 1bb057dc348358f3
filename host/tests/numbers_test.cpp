// Conversion of numbers inside a larger text: exactly strtod's and strtol's results on a
// terminated copy, whichever path the text takes.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kv_numbers.h"

namespace {

// The text is followed by a digit that must not be read: conversion stops at `end`.
const char* WithTrailingDigit(const std::string& text, std::string* storage) {
  *storage = text + "7";
  return storage->c_str();
}

TEST(Numbers, DoublesAsStrtodReadsThem) {
  const char* texts[] = {"0",
                         "-0",
                         "1027",
                         "-12.5",
                         "4807.038",
                         "1e3",
                         "1.5E-7",
                         "0.1e1",
                         ".5",
                         "5.",
                         "-.5",
                         "1e",
                         "1e+",
                         "1.5.2",
                         "12abc",
                         "1e400",
                         "-1e400",
                         "1e-400",
                         "4.9e-324",
                         "2.2250738585072011e-308",
                         "0.30000000000000004",
                         "123456789012345678901234567890",
                         "+1.5",
                         "+",
                         "-",
                         ".",
                         "e5",
                         "",
                         " 5",
                         "\v5",
                         "0x1A",
                         "-0X1p4",
                         "nan",
                         "-NaN",
                         "Inf",
                         "+Inf",
                         "-infinity",
                         "abc",
                         "--1"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string storage;
    const char* begin = WithTrailingDigit(text, &storage);
    double got = -42;
    bool converted = ConvertDouble(begin, begin + strlen(text), &got);
    char* stop;
    double expected = strtod(text, &stop);
    EXPECT_EQ(converted, stop != text);
    if (converted) {
      EXPECT_EQ(memcmp(&got, &expected, sizeof(double)), 0) << got << " vs " << expected;
    }
  }
}

TEST(Numbers, LongsAsStrtolReadsThem) {
  const struct {
    const char* text;
    int base;
  } cases[] = {{"0", 10},
               {"-0", 10},
               {"42", 10},
               {"-17", 10},
               {"007", 10},
               {"12ab", 10},
               {"99999999999999999999", 10},
               {"-99999999999999999999", 10},
               {"9223372036854775807", 10},
               {"-9223372036854775808", 10},
               {"+5", 10},
               {" 5", 10},
               {"-", 10},
               {"", 10},
               {"x", 10},
               {"ff", 16},
               {"0x1F", 16},
               {"-1A", 16},
               {"17", 8},
               {"8", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    std::string storage;
    const char* begin = WithTrailingDigit(c.text, &storage);
    long got = -42;
    bool converted = ConvertLong(begin, begin + strlen(c.text), c.base, &got);
    char* stop;
    long expected = strtol(c.text, &stop, c.base);
    EXPECT_EQ(converted, stop != c.text);
    if (converted) {
      EXPECT_EQ(got, expected);
    }
  }
}

}  // namespace
