// Text helpers, conversions and the String classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv_stringlist.h"
#include "kv_strings.h"

namespace {

// Both bounded copies return the length of the whole source, not what was stored, so a result at
// or above the size means truncation: 7 >= 5 here, and the five slots keep "abcd" plus the
// terminator.
TEST(Strings, BoundedCopiesTerminateAndReportWantedLength) {
  wchar_t w[5];
  EXPECT_EQ(wcslcpy(w, L"abcdefg", 5), 7u);
  EXPECT_STREQ(w, L"abcd");
  wcslcpy(w, L"ab", 5);
  // wcslcat reports the two characters already there plus the four appended, 6, though only two
  // more fit before the terminator in five slots.
  EXPECT_EQ(wcslcat(w, L"cdef", 5), 6u);
  EXPECT_STREQ(w, L"abcd");
  char a[4];
  EXPECT_EQ(strlcpy(a, "hello", sizeof(a)), 5u);
  EXPECT_STREQ(a, "hel");
  a[0] = 'x';
  EXPECT_EQ(strlcpy(a, "z", 0), 1u);  // size 0 writes nothing
  EXPECT_EQ(a[0], 'x');
}

// Case-insensitive comparison orders by the first differing folded character, and a longer string
// sorts after its own prefix; the bounded form stops after three characters, so the differing
// fourth is ignored.
TEST(Strings, CompareTrimCountAndNumbers) {
  EXPECT_EQ(kv_wcsicmp(L"Prometheus", L"PROMETHEUS"), 0);
  EXPECT_LT(kv_wcsicmp(L"abc", L"ABD"), 0);
  EXPECT_GT(kv_wcsicmp(L"abcd", L"ABC"), 0);
  EXPECT_EQ(kv_wcsnicmp(L"abcX", L"ABCy", 3), 0);

  // TrimW works in place and returns a pointer into the same array, which is why writable arrays
  // are passed rather than literals; an all-blank input comes back empty.
  wchar_t t[] = L" \t value with space \r\n";
  EXPECT_STREQ(TrimW(t), L"value with space");
  wchar_t blank[] = L"   ";
  EXPECT_STREQ(TrimW(blank), L"");
  char ta[] = "  x y  ";
  EXPECT_STREQ(TrimA(ta), "x y");
  // Counts occurrences of one character: two colons in "a:b:c", none in an empty string.
  EXPECT_EQ(NumCharsW(L"a:b:c", L':'), 2);
  EXPECT_EQ(NumCharsA("", ':'), 0);

  // 72 wide characters have room for the 64 binary digits of a 64-bit value, a sign and the
  // terminator.
  wchar_t buffer[72];
  // INT64_MIN is the one value whose magnitude does not fit in int64_t, so this checks that its
  // sign and digits still come out right.
  EXPECT_STREQ(IntegerToString(INT64_MIN, buffer), L"-9223372036854775808");
  // Base 16 gives lower-case digits and base 2 gives binary, so 5 becomes "101"; without a base
  // the output is decimal.
  EXPECT_STREQ(IntegerToString(UINT64_MAX, buffer, 16), L"ffffffffffffffff");
  EXPECT_STREQ(IntegerToString(static_cast<int32_t>(-42), buffer), L"-42");
  EXPECT_STREQ(IntegerToString(static_cast<uint32_t>(5), buffer, 2), L"101");
}

TEST(Strings, HexTimestampsAndMemmem) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
  char hex[16];
  // Two upper-case digits per byte, a separator only between bytes, and a minimum width that pads
  // with spaces: one byte at width 4 gives "00" and two spaces.
  EXPECT_STREQ(BinToStrExA(bytes, 3, hex), "00AB7F");
  EXPECT_STREQ(BinToStrExA(bytes, 3, hex, ':'), "00:AB:7F");
  EXPECT_STREQ(BinToStrExA(bytes, 1, hex, 0, 4), "00  ");
  wchar_t whex[16];
  EXPECT_STREQ(BinToStrExW(bytes, 2, whex, L' '), L"00 AB");

  // Milliseconds since the Unix epoch, shown in UTC; -1 rounds down into the previous second,
  // giving .999 of 1969 rather than a negative fraction.
  EXPECT_EQ(FormatTimestampMs(0), L"1970-01-01 00:00:00.000");
  EXPECT_EQ(FormatTimestampMs(1700000000123LL), L"2023-11-14 22:13:20.123");
  EXPECT_EQ(FormatTimestampMs(-1), L"1969-12-31 23:59:59.999");

  // The haystack holds zero bytes, so the search must go by the given lengths and not stop at a
  // terminator; "d\0e" starts at offset 4.
  const char hay[] = "ab\0cd\0ef";
  EXPECT_EQ(kv_memmem(hay, 8, "d\0e", 3), hay + 4);
  EXPECT_EQ(kv_memmem(hay, 8, "xyz", 3), nullptr);
  // A needle longer than the searched range is never found.
  EXPECT_EQ(kv_memmem(hay, 2, "abc", 3), nullptr);
}

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::wstring wide;
};

// Each case pairs bytes with the expected wide text; invalid or incomplete sequences become
// U+FFFD, and a character that follows a broken lead byte is still kept.
TEST(Unicode, Utf8ToWideTable) {
  const Utf8Case cases[] = {
      {"ascii", "plain", L"plain"},
      {"2-4 byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"overlong", "\xC0\xAF!", L"\uFFFD\uFFFD!"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
      {"truncated at end", "ok\xE2\x82", L"ok\uFFFD"},
      {"broken sequence", "\xE2(x", L"\uFFFD(x"},
  };
  for (const auto& c : cases) {
    // Exactly sized heap copy without terminator: the converter must not read past it.
    std::vector<char> src(c.utf8.begin(), c.utf8.end());
    wchar_t out[32];
    // With an explicit length the count excludes the terminator, yet out[n] must still be zero, so
    // the converter writes a terminator after the counted characters.
    size_t n = utf8_to_ucs4(src.data(), static_cast<ssize_t>(src.size()), out, 32);
    EXPECT_EQ(std::wstring(out, n), c.wide) << c.what;
    EXPECT_EQ(out[n], 0) << c.what;
  }
}

TEST(Unicode, LengthsTerminationAndTruncation) {
  // srcLen -1 counts the terminator; a given length does not; dst 0 only measures.
  EXPECT_EQ(utf8_to_ucs4("\xC3\xA9x", -1, nullptr, 0), 3u);
  EXPECT_EQ(utf8_to_ucs4("\xC3\xA9x", 3, nullptr, 0), 2u);
  // The first character needs two UTF-8 bytes and x one, plus the terminator: 4.
  EXPECT_EQ(ucs4_to_utf8(L"\u00E9x", -1, nullptr, 0), 4u);
  wchar_t w[3];
  // Three slots hold two characters and the terminator, and the result counts the terminator.
  EXPECT_EQ(utf8_to_ucs4("abcdef", -1, w, 3), 3u);
  EXPECT_STREQ(w, L"ab");
  // Output that does not fit is cut before a whole character, never inside one.
  char a[4];
  // Four bytes fit 'a' (1) and the two-byte character, leaving room for the terminator but not for
  // the three-byte euro sign; with three bytes the second character would leave no room for a
  // terminator, so only 'a' stays.
  EXPECT_EQ(ucs4_to_utf8(L"a\u00E9\u20AC", 3, a, 4), 3u);
  EXPECT_STREQ(a, "a\xC3\xA9");
  EXPECT_EQ(ucs4_to_utf8(L"a\u00E9\u20AC", 3, a, 3), 1u);
  EXPECT_STREQ(a, "a");
  // A value above U+10FFFF and a lone surrogate each become the three-byte replacement character.
  const wchar_t bad[] = {L'x', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800), 0};
  char out[16];
  ucs4_to_utf8(bad, -1, out, sizeof(out));
  EXPECT_STREQ(out, "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, HeapCopiesRoundTrip) {
  const char* utf8 = "Z\xC3\xBCrich \xE2\x82\xAC";
  // The heap conversions return buffers the caller releases with free(); a null input gives null.
  wchar_t* wide = WideStringFromUTF8String(utf8);
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide, L"Z\u00FCrich \u20AC");
  char* back = UTF8StringFromWideString(wide);
  EXPECT_STREQ(back, utf8);
  wchar_t* mb = WideStringFromMBString(utf8);
  EXPECT_STREQ(mb, wide);
  free(wide);
  free(back);
  free(mb);
  EXPECT_EQ(WideStringFromUTF8String(nullptr), nullptr);
  // A charset name decodes the bytes from that charset; toUtf8 writes a character outside the BMP
  // as four bytes.
  EXPECT_EQ(String("\xC3\xA9", "utf-8").str(), L"\u00E9");
  EXPECT_EQ(String("\xE9", "ISO-8859-1").str(), L"\u00E9");
  EXPECT_EQ(String(L"\u00E9\U0001F600").toUtf8(), "\xC3\xA9\xF0\x9F\x98\x80");
}

struct SplitCase {
  const wchar_t* text;
  const wchar_t* separator;
  bool trim;
  std::vector<std::wstring> pieces;
};

// Empty pieces are kept, including the one after a trailing separator, and an empty text yields
// one empty piece; a multi-character separator matches as a whole, and trim strips each piece.
TEST(StringClass, SplitAtEverySeparator) {
  const SplitCase cases[] = {
      {L"a,b,,c", L",", false, {L"a", L"b", L"", L"c"}},
      {L" a , b\t", L",", true, {L"a", L"b"}},
      {L" a , b ", L",", false, {L" a ", L" b "}},
      {L"", L",", false, {L""}},
      {L"abc", L",", true, {L"abc"}},
      {L"a,", L",", false, {L"a", L""}},
      {L"x::y::", L"::", false, {L"x", L"y", L""}},
      {L"up:Target.Up:instance", L":", false, {L"up", L"Target.Up", L"instance"}},
  };
  for (const auto& c : cases) {
    StringList list = String(c.text).split(c.separator, c.trim);
    std::vector<std::wstring> got;
    for (int i = 0; i < list.size(); i++) got.push_back(list.get(i));
    EXPECT_EQ(got, c.pieces) << c.text;
  }
}

TEST(StringClass, BufferEditing) {
  StringBuffer sb(L"world");
  // insert returns the buffer for chaining; a position past the end appends, and positions count
  // characters, so 5 puts the comma right after "hello".
  sb.insert(0, L"hello ").insert(100, L"!").insert(5, L",");
  EXPECT_STREQ(sb.cstr(), L"hello, world!");
  sb.appendFormattedString(L" %hs=%I64d", "n", static_cast<int64_t>(-7));
  EXPECT_STREQ(sb.cstr(), L"hello, world! n=-7");
  // shrink drops characters from the end: five removes " n=-7", and a count beyond the length
  // empties the buffer.
  sb.shrink(5);
  EXPECT_STREQ(sb.cstr(), L"hello, world!");
  sb.shrink(100);
  EXPECT_TRUE(sb.isEmpty());
  sb.append(L"  \t padded \n").trim();
  EXPECT_STREQ(sb.cstr(), L"padded");
  // Numbers are appended in decimal with no separator, and appendUtf8 decodes its UTF-8 argument
  // before appending.
  sb.append(static_cast<int32_t>(-3)).append(static_cast<uint64_t>(UINT64_MAX)).appendUtf8(" \xC3\xA9");
  EXPECT_STREQ(sb.cstr(), L"padded-318446744073709551615 \u00E9");
  // The returned heap buffer is released with free(); afterwards cstr() still yields the same
  // text.
  wchar_t* copy = sb.takeBuffer();
  EXPECT_STREQ(copy, sb.cstr());
  free(copy);
  StringBuffer blank(L" \t ");
  EXPECT_TRUE(blank.trim().isEmpty());
}

}  // namespace
