// The wide-format convention of the modules ("%s" wide, "%hs" narrow, "%I64d" 64-bit, ...)
// must print exactly what the message texts promise, whatever the process locale.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "kv_strings.h"
#include "temp_dir.h"

namespace {

// One row per conversion: `what` names the row in failure output, `actual` is the formatted
// result, and `expected` is the exact text.
struct FormatCase {
  const char* what;
  std::wstring actual;
  const wchar_t* expected;
};

TEST(Format, ConventionFormsPrintExactly) {
  // Not terminated: "%.*hs" must read only the given number of bytes (ASan checks this).
  static const char url[] = {'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 'x'};
  // Each result is formatted when the array is built. The rows also pin down less obvious outputs.
  // An invalid UTF-8 byte becomes U+FFFD. 70000 through %hd becomes 70000 - 65536 = 4464. %p
  // prints 16 uppercase zero-padded hex digits, and null prints as zeroes. 2.25 with %5.1f gives "
  // 2.2". An unknown conversion such as %y, and a lone trailing %, are copied as they stand.
  const FormatCase cases[] = {
      {"%s wide", kv_format(L"[%s]", L"Gr\u00FC\u00DFe"), L"[Gr\u00FC\u00DFe]"},
      {"%hs UTF-8",
       kv_format(L"[%hs]",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x82\xAC"),
       L"[Gr\u00FC\u00DFe \u20AC]"},
      {"%hs invalid UTF-8",
       kv_format(L"[%hs]",
                 "a\xFF"
                 "b"),
       L"[a\uFFFDb]"},
      {"%S narrow", kv_format(L"%S|%ls", "n", L"w"), L"n|w"},
      {"%I64u max", kv_format(L"%I64u", UINT64_MAX), L"18446744073709551615"},
      {"%I64d min", kv_format(L"%I64d", INT64_MIN), L"-9223372036854775808"},
      {"%016I64X", kv_format(L"%016I64X_%u", static_cast<uint64_t>(0xABCDEF12ULL), 7u), L"00000000ABCDEF12_7"},
      {"%016I64X wide value", kv_format(L"%016I64X", static_cast<uint64_t>(0x8000000000000001ULL)),
       L"8000000000000001"},
      {"%I64x", kv_format(L"+0x%I64x", static_cast<uint64_t>(0x1f0)), L"+0x1f0"},
      {"%.*hs prefix", kv_format(L"[%.*hs]", 5, "https://h/x?key=secret"), L"[https]"},
      {"%.*hs unterminated", kv_format(L"[%.*hs]", static_cast<int>(sizeof(url)), url), L"[http://h/x]"},
      {"%.*hs zero", kv_format(L"[%.*hs]", 0, "abc"), L"[]"},
      {"%-48s", kv_format(L"   %-48s|", L"kernel32.dll"), L"   kernel32.dll                                    |"},
      {"%10u", kv_format(L"%10u|%-4d|", 4096u, 7), L"      4096|7   |"},
      {"%03ld", kv_format(L"%03ld %03ld", 404L, 7L), L"404 007"},
      {"%1.*f", kv_format(L"%1.*f %1.*f", 6, 1.0, 2, -3.14159), L"1.000000 -3.14"},
      {"%p", kv_format(L"%p", reinterpret_cast<void*>(0x12FF40)), L"000000000012FF40"},
      {"%p null", kv_format(L"%p", static_cast<void*>(nullptr)), L"0000000000000000"},
      {"%c %hc %C", kv_format(L"%c%hc%C", L'\u00E9', 'A', 'b'), L"\u00E9Ab"},
      {"%I32d %d %x %X", kv_format(L"%I32d %d %x %X", -5, 42, 255u, 255u), L"-5 42 ff FF"},
      {"%lld %hd", kv_format(L"%lld %hd", -1234567890123LL, 70000), L"-1234567890123 4464"},
      {"%e %g %5.1f", kv_format(L"%e %g %5.1f", 1234.5, 0.0001, 2.25), L"1.234500e+03 0.0001   2.2"},
      {"%*d", kv_format(L"[%*d][%*d]", 4, 1, -4, 2), L"[   1][2   ]"},
      {"%%", kv_format(L"100%% %s", L"done"), L"100% done"},
      {"null strings", kv_format(L"%s %hs", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
       L"(null) (null)"},
      {"unknown conversion", kv_format(L"%y %d %", 5), L"%y 5 %"},
  };
  // The row's `what` is streamed into the message, so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(Format, LongOutputIsNotTruncated) {
  std::wstring big(20000, L'x');
  std::string narrow(30000, 'y');
  std::wstring out = kv_format(L"<%s|%hs|%1.*f>", big.c_str(), narrow.c_str(), 2, 1e300);
  // The expected length is '<' + 20000 + '|' + 30000 + '|' + the 301 integer digits of 1e300 +
  // ".00" + '>'. A fixed internal buffer would cut this short.
  EXPECT_EQ(out.size(), 1 + 20000 + 1 + 30000 + 1 + 301 + 3 + 1);
  EXPECT_EQ(out.substr(0, 3), L"<xx");
  EXPECT_EQ(out.substr(out.size() - 4), L".00>");
}

// Prefilled with '#' so that a missing terminator shows up in the comparison.
TEST(Format, SnwprintfTruncatesAndTerminates) {
  wchar_t buffer[6];
  wmemset(buffer, L'#', 6);
  // The return is the full length, 9 for "abc-defgh". Only size - 1 characters are stored,
  // followed by the terminator.
  EXPECT_EQ(kv_snwprintf(buffer, 6, L"%s-%hs", L"abc", "defgh"), 9);
  EXPECT_STREQ(buffer, L"abc-d");
  // With size 1 only the terminator fits, yet the full length of 5 is still returned.
  EXPECT_EQ(kv_snwprintf(buffer, 1, L"%d", 12345), 5);
  EXPECT_STREQ(buffer, L"");
  EXPECT_EQ(kv_snwprintf(buffer, 6, L"%d", 42), 2);
  EXPECT_STREQ(buffer, L"42");
}

TEST(Format, TranslateFormatGivesGlibcForms) {
  // Plain %s becomes wide %ls, %hs and %S become narrow %s, %c becomes %lc, I64 becomes ll, and
  // I32 is dropped; %% and a trailing % stay.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"%s", L"%ls"},
      {L"%hs", L"%s"},
      {L"%ls", L"%ls"},
      {L"%S", L"%s"},
      {L"%c", L"%lc"},
      {L"%hc", L"%c"},
      {L"%C", L"%c"},
      {L"%I64u", L"%llu"},
      {L"%I64d", L"%lld"},
      {L"%016I64X", L"%016llX"},
      {L"%I32d", L"%d"},
      {L"%.*hs", L"%.*s"},
      {L"%-48s", L"%-48ls"},
      {L"%03ld", L"%03ld"},
      {L"%1.*f", L"%1.*f"},
      {L"%p", L"%p"},
      {L"100%% of %s", L"100%% of %ls"},
      {L"%*d", L"%*d"},
      {L"tail %", L"tail %"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateFormat(c.first), c.second) << c.first;

  // The translated format is usable as it is with the C library's wide printf.
  wchar_t buffer[64];
  // The translated format goes straight to swprintf with mixed wide, narrow and 64-bit arguments.
  swprintf(buffer, 64, TranslateFormat(L"%s=%hs %I64d %016I64X").c_str(), L"a", "b", static_cast<int64_t>(-5),
           static_cast<uint64_t>(255));
  EXPECT_STREQ(buffer, L"a=b -5 00000000000000FF");
}

// Switches the process to a locale that writes decimal commas: an installed one, or one built
// with localedef into `buildDir` (LOCPATH). Empty when neither is possible.
std::string SwitchToDecimalCommaLocale(const kvtest::TempDir& buildDir) {
  // Installed names are tried first; setlocale returns null when a name is not available.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (setlocale(LC_ALL, name) != nullptr) return name;
  if (!buildDir.ok()) return "";
  const kvtest::RunResult built =
      kvtest::Run({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", buildDir.file("de_DE.UTF-8")}, 120000);
  if (!built.exited || built.exitCode != 0) return "";
  // LOCPATH makes the following setlocale look in buildDir; the caller unsets it afterwards.
  setenv("LOCPATH", buildDir.path().c_str(), 1);
  return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : "";
}

TEST(Format, NumbersUseDecimalPointInAnyLocale) {
  // A host may switch to the user's locale; metric values must still use '.'.
  const char* old = setlocale(LC_ALL, nullptr);
  // The text is copied because the pointer from setlocale may be overwritten by the next setlocale
  // call.
  std::string saved = old != nullptr ? old : "C";
  kvtest::TempDir localeDir("kvlocale");
  std::string name = SwitchToDecimalCommaLocale(localeDir);
  wchar_t library[16] = L"";
  // Records the library's own output, to prove the decimal comma took effect.
  swprintf(library, 16, L"%.1f", 2.5);  // what the C library itself writes now
  std::wstring out = kv_format(L"%1.*f %hs", 2, 2.5, "\xC3\xA9");
  // The locale is restored before any skip or assertion, because GTEST_SKIP returns at once and
  // later tests must run in the original locale.
  setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
  if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma (install the locales package)";
  EXPECT_STREQ(library, L"2,5") << name;  // the switch took effect
  EXPECT_EQ(out, L"2.50 \u00E9");
}

TEST(Format, RemoveTrailingZeroesKeepsTwoCharactersFromThePoint) {
  // Trailing zeroes go, but the point and one digit stay (1.000000 to 1.0). Texts without a zero
  // tail, without a point, or with an exponent or nan come back unchanged.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"1.000000", L"1.0"}, {L"0.250000", L"0.25"},    {L"-3.500000", L"-3.5"},
      {L"0.000000", L"0.0"}, {L"100.100000", L"100.1"}, {L"12.345678", L"12.345678"},
      {L"10.0", L"10.0"},    {L"1.5", L"1.5"},          {L"100", L"100"},
      {L"nan", L"nan"},      {L"-inf", L"-inf"},        {L"1.500000e+10", L"1.500000e+10"},
  };
  for (const auto& c : cases) {
    wchar_t buffer[32];
    // The cases are copied into a writable buffer because the function works on the text it is
    // given.
    wcslcpy(buffer, c.first, 32);
    EXPECT_STREQ(RemoveTrailingZeroesW(buffer, 2), c.second) << c.first;
  }
  // The way handlers write a double into their 256-character output.
  wchar_t value[256];
  // Six decimals give "21.750000", which trims to "21.75".
  kv_snwprintf(value, 256, L"%1.*f", 6, 21.75);
  EXPECT_STREQ(RemoveTrailingZeroesW(value, 2), L"21.75");
}

}  // namespace
