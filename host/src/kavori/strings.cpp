// Small text helpers: bounded copies, comparison, trimming, number and hex texts, time stamps.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>

#include "kv_strings.h"

size_t wcslcpy(wchar_t* dst, const wchar_t* src, size_t size) {
  // src must not be null.
  size_t len = wcslen(src);
  if (size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    wmemcpy(dst, src, n);
    dst[n] = 0;
  }
  // The result is the full source length, so a result of size or more means the copy was cut
  // short. When size is 0, nothing is written.
  return len;
}

size_t wcslcat(wchar_t* dst, const wchar_t* src, size_t size) {
  size_t used = wcsnlen(dst, size);
  if (used == size) return size + wcslen(src);  // dst not terminated within size: append nothing
  // Example: dst "ab", size 4, src "cde". used is 2 and only "c" fits, so dst becomes "abc", and 2
  // + 3 = 5, which is not below size, reports the cut.
  return used + wcslcpy(dst + used, src, size - used);
}

#if !defined(__GLIBC__) || !(__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 38))
// Compiled only when the C library is not a glibc new enough to provide strlcpy and strlcat
// itself; the result works the same way as wcslcpy.
size_t strlcpy(char* dst, const char* src, size_t size) {
  size_t len = strlen(src);
  if (size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
  }
  return len;
}

size_t strlcat(char* dst, const char* src, size_t size) {
  size_t used = strnlen(dst, size);
  if (used == size) return size + strlen(src);
  return used + strlcpy(dst + used, src, size - used);
}
#endif

wint_t FoldCase(wchar_t c) {
  // ASCII is folded without the locale; only characters from 0x80 up go through towlower(), which
  // depends on the locale.
  if (c >= L'A' && c <= L'Z') return static_cast<wint_t>(c - L'A' + L'a');
  if (c < 0x80) return static_cast<wint_t>(c);
  return towlower(static_cast<wint_t>(c));
}

int kv_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    wint_t ca = FoldCase(a[i]), cb = FoldCase(b[i]);
    // The order follows the folded values, so 'B' and 'a' compare as 'b' and 'a'.
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both strings ended together, since the folded values are equal here.
    if (ca == 0) return 0;
  }
  return 0;
}

// The largest size_t as the limit makes the comparison end only at a difference or a shared
// terminator.
int kv_wcsicmp(const wchar_t* a, const wchar_t* b) { return kv_wcsnicmp(a, b, static_cast<size_t>(-1)); }

wchar_t* TrimW(wchar_t* text) {
  if (text == nullptr) return text;
  size_t start = 0;
  while (text[start] != 0 && iswspace(static_cast<wint_t>(text[start]))) start++;
  size_t end = wcslen(text);
  while (end > start && iswspace(static_cast<wint_t>(text[end - 1]))) end--;
  // Trims in place and returns the same pointer. All-whitespace text moves nothing and becomes
  // empty.
  if (start > 0) wmemmove(text, text + start, end - start);
  text[end - start] = 0;
  return text;
}

char* TrimA(char* text) {
  if (text == nullptr) return text;
  size_t start = 0;
  while (text[start] != 0 && isspace(static_cast<unsigned char>(text[start]))) start++;
  size_t end = strlen(text);
  while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) end--;
  if (start > 0) memmove(text, text + start, end - start);
  text[end - start] = 0;
  return text;
}

// Null text gives 0, and ch 0 is never counted because the loop stops at the terminator.
int NumCharsW(const wchar_t* text, wchar_t ch) {
  int n = 0;
  for (const wchar_t* p = text; p != nullptr && *p != 0; p++)
    if (*p == ch) n++;
  return n;
}

int NumCharsA(const char* text, char ch) {
  int n = 0;
  for (const char* p = text; p != nullptr && *p != 0; p++)
    if (*p == ch) n++;
  return n;
}

namespace {
wchar_t* UnsignedToString(uint64_t value, bool negative, wchar_t* buffer, int base) {
  // A base outside 2..36 silently becomes 10.
  if (base < 2 || base > 36) base = 10;
  // 66 slots cover the 64 digits of the largest value in base 2.
  wchar_t digits[66];
  int n = 0;
  do {
    int d = static_cast<int>(value % static_cast<unsigned>(base));
    // Digits above 9 are lowercase letters, e.g. 255 in base 16 gives "ff". Digits are gathered
    // lowest first and reversed when copied out.
    digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + d - 10);
    value /= static_cast<unsigned>(base);
  } while (value != 0);
  wchar_t* out = buffer;
  // buffer must hold up to 64 digits, the sign and the terminator.
  if (negative) *out++ = L'-';
  while (n > 0) *out++ = digits[--n];
  *out = 0;
  return buffer;
}
}  // namespace

wchar_t* IntegerToString(int64_t value, wchar_t* buffer, int base) {
  // Negating in unsigned arithmetic keeps INT64_MIN correct.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // INT64_MIN has magnitude 2^63, which fits in uint64_t, so it prints correctly.
  return UnsignedToString(magnitude, value < 0, buffer, base);
}
wchar_t* IntegerToString(uint64_t value, wchar_t* buffer, int base) {
  return UnsignedToString(value, false, buffer, base);
}
wchar_t* IntegerToString(int32_t value, wchar_t* buffer, int base) {
  return IntegerToString(static_cast<int64_t>(value), buffer, base);
}
wchar_t* IntegerToString(uint32_t value, wchar_t* buffer, int base) {
  return UnsignedToString(value, false, buffer, base);
}

wchar_t* RemoveTrailingZeroesW(wchar_t* text, int keep) {
  if (text == nullptr) return text;
  wchar_t* point = wcschr(text, L'.');
  if (point == nullptr) return text;
  // Only a plain fraction of digits is touched; anything else (exponents, units) stays.
  for (const wchar_t* p = point + 1; *p != 0; p++)
    if (*p < L'0' || *p > L'9') return text;
  // end never drops below the point's offset plus keep, nor past the first fraction digit.
  size_t minEnd = static_cast<size_t>(point - text) + static_cast<size_t>(keep > 0 ? keep : 0);
  size_t end = wcslen(text);
  while (end > minEnd && end > static_cast<size_t>(point - text) + 1 && text[end - 1] == L'0') end--;
  // Example with keep 0: "1.2500" becomes "1.25", and "1.000" first becomes "1." and then "1".
  if (keep <= 0 && end == static_cast<size_t>(point - text) + 1) end--;  // "1." -> "1"
  text[end] = 0;
  return text;
}

namespace {
template <typename C>
C* BinToStrImpl(const void* data, size_t size, C* out, C separator, size_t padding) {
  static const char hex[] = "0123456789ABCDEF";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t pos = 0;
  for (size_t i = 0; i < size; i++) {
    // Each byte gives two uppercase hex digits, with the separator only between bytes, e.g. bytes
    // 0x0A and 0xFF with ':' give "0A:FF".
    if (i > 0 && separator != 0) out[pos++] = separator;
    out[pos++] = static_cast<C>(hex[bytes[i] >> 4]);
    out[pos++] = static_cast<C>(hex[bytes[i] & 0x0F]);
  }
  while (pos < padding) out[pos++] = static_cast<C>(' ');
  out[pos] = 0;
  return out;
}
}  // namespace

char* BinToStrExA(const void* data, size_t size, char* out, char separator, size_t padding) {
  return BinToStrImpl(data, size, out, separator, padding);
}
wchar_t* BinToStrExW(const void* data, size_t size, wchar_t* out, wchar_t separator, size_t padding) {
  return BinToStrImpl(data, size, out, separator, padding);
}

std::wstring FormatTimestampMs(int64_t timestampMs) {
  // Floor division so times before the epoch still give a millisecond part of 0..999.
  int64_t seconds = timestampMs / 1000;
  // Example: -1 ms gives seconds 0 and ms -1, corrected to -1 s and 999 ms, i.e. 1969-12-31
  // 23:59:59.999.
  int64_t ms = timestampMs % 1000;
  if (ms < 0) {
    ms += 1000;
    seconds--;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // The time is in UTC. A time gmtime_r() cannot represent gives an empty string.
  if (gmtime_r(&t, &tm) == nullptr) return L"";
  wchar_t buffer[64];
  swprintf(buffer, 64, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buffer;
}

void* kv_memmem(const void* haystack, size_t hsize, const void* needle, size_t nsize) {
  // An empty needle matches at the start, even when haystack is null.
  if (nsize == 0) return const_cast<void*>(haystack);
  if (haystack == nullptr || needle == nullptr || nsize > hsize) return nullptr;
  return memmem(haystack, hsize, needle, nsize);
}

char* MemCopyStringA(const char* src) {
  // The copy comes from malloc() and the caller frees it with free(). Null comes back for null
  // input or a failed allocation.
  if (src == nullptr) return nullptr;
  size_t len = strlen(src) + 1;
  char* out = static_cast<char*>(malloc(len));
  if (out != nullptr) memcpy(out, src, len);
  return out;
}

wchar_t* MemCopyStringW(const wchar_t* src) {
  if (src == nullptr) return nullptr;
  size_t len = wcslen(src) + 1;
  wchar_t* out = static_cast<wchar_t*>(malloc(len * sizeof(wchar_t)));
  if (out != nullptr) wmemcpy(out, src, len);
  return out;
}
