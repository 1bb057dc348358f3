// Text helpers of the base library. Agent-facing text is wide (wchar_t, UTF-32 on Linux);
// network data and XML are UTF-8. Functions that return heap text say so; the caller frees
// it with free() unless stated otherwise.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <wchar.h>

class StringList;

// Bounded copy/concatenation that always terminate the destination (size in characters).
// They return the length of the text they tried to create, like the BSD functions.
size_t wcslcpy(wchar_t* dst, const wchar_t* src, size_t size);
size_t wcslcat(wchar_t* dst, const wchar_t* src, size_t size);
#if !defined(__GLIBC__) || !(__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 38))
size_t strlcpy(char* dst, const char* src, size_t size);
size_t strlcat(char* dst, const char* src, size_t size);
#endif

// Case-insensitive comparison of wide text (locale independent for ASCII, towlower otherwise).
int kv_wcsicmp(const wchar_t* a, const wchar_t* b);
int kv_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
// The case folding of kv_wcsicmp: two texts compare equal exactly when their folded
// characters are equal, so folded text can key a case-insensitive index.
wint_t FoldCase(wchar_t c);

// Removes leading and trailing white space in place; returns its argument.
wchar_t* TrimW(wchar_t* text);
char* TrimA(char* text);

// Number of occurrences of ch in text.
int NumCharsW(const wchar_t* text, wchar_t ch);
int NumCharsA(const char* text, char ch);

// Writes value in the given base (2..36) into buffer (at least 66 characters); returns buffer.
wchar_t* IntegerToString(int64_t value, wchar_t* buffer, int base = 10);
wchar_t* IntegerToString(uint64_t value, wchar_t* buffer, int base = 10);
wchar_t* IntegerToString(int32_t value, wchar_t* buffer, int base = 10);
wchar_t* IntegerToString(uint32_t value, wchar_t* buffer, int base = 10);

// After "%1.*f": removes trailing zeroes of the fractional part but keeps at least `keep`
// characters from the decimal point on ("1.000000" -> "1.0" with 2). Text without a decimal
// point and nan/inf forms stay unchanged. Returns its argument.
wchar_t* RemoveTrailingZeroesW(wchar_t* text, int keep = 2);

// Hexadecimal text of binary data, upper case; `separator` 0 for none. Output needs
// size*2 (+ size-1 separators) + 1 bytes. A non-zero `padding` pads the text with spaces on
// the right to at least that many characters (out then needs padding + 1). Returns out.
char* BinToStrExA(const void* data, size_t size, char* out, char separator = 0, size_t padding = 0);
wchar_t* BinToStrExW(const void* data, size_t size, wchar_t* out, wchar_t separator = 0, size_t padding = 0);

// "YYYY-MM-DD HH:MM:SS.mmm" (UTC) of a time stamp in milliseconds since the epoch.
std::wstring FormatTimestampMs(int64_t timestampMs);

// Finds needle in haystack (binary); null when absent.
void* kv_memmem(const void* haystack, size_t hsize, const void* needle, size_t nsize);

// Conversions. `srcLen` -1 means "terminated"; the result counts characters written to dst
// (without terminator when the source length was given, with it when it was -1).
// Invalid input sequences become U+FFFD; no byte beyond srcLen is read. dst is always
// terminated when dstLen > 0; output that does not fit is cut at a character boundary. With
// dst null or dstLen 0 nothing is written and the result is the length needed (same counting).
size_t ucs4_to_utf8(const wchar_t* src, ptrdiff_t srcLen, char* dst, size_t dstLen);
size_t utf8_to_ucs4(const char* src, ptrdiff_t srcLen, wchar_t* dst, size_t dstLen);
// Wide characters are UCS-4 here; the ucs2 names are kept for the code that uses them.
inline size_t ucs2_to_utf8(const wchar_t* src, ptrdiff_t srcLen, char* dst, size_t dstLen) {
  return ucs4_to_utf8(src, srcLen, dst, dstLen);
}
inline size_t utf8_to_ucs2(const char* src, ptrdiff_t srcLen, wchar_t* dst, size_t dstLen) {
  return utf8_to_ucs4(src, srcLen, dst, dstLen);
}

// Heap copies; caller frees with free(). Null input gives null.
char* UTF8StringFromWideString(const wchar_t* src);
wchar_t* WideStringFromUTF8String(const char* src);
wchar_t* WideStringFromMBString(const char* src);  // the multibyte code page is UTF-8 here
char* MBStringFromWideString(const wchar_t* src);
char* MemCopyStringA(const char* src);
wchar_t* MemCopyStringW(const wchar_t* src);

// Wide format strings follow the platform-neutral convention the modules are written in:
// "%s" wide text, "%hs" narrow text, "%I64d/%I64u/%I64X" 64-bit integers, "%c" wide char.
// "%S"/"%C" are narrow, "%ls"/"%lc" wide; "%p" prints 16 upper-case hex digits.
// TranslateFormat rewrites such a format for the C library's wide printf functions (where
// "%p" keeps the C library's form). The kv_ functions below do not go through the C library
// for text: narrow arguments are read as UTF-8 whatever the process locale, and a precision
// on "%.*hs" bounds the bytes read (the text need not be terminated). Numbers always use '.'.
// A format the convention does not know is copied as text and takes no argument.
std::wstring TranslateFormat(const wchar_t* format);
// Writes at most size-1 characters and always terminates (size > 0). Returns the length of
// the complete text, like snprintf: a result >= size means the output was truncated.
int kv_vsnwprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);
int kv_snwprintf(wchar_t* buffer, size_t size, const wchar_t* format, ...);
// Formats into a std::wstring of any length (never truncated).
std::wstring kv_vformat(const wchar_t* format, va_list args);
std::wstring kv_format(const wchar_t* format, ...);

// Immutable-ish wide string value.
class String {
public:
  String() = default;
  String(const wchar_t* text) : m_text(text != nullptr ? text : L"") {}
  String(const wchar_t* text, size_t len) : m_text(text, len) {}
  String(const std::wstring& text) : m_text(text) {}
  // Narrow text; codepage "utf-8" (or null, the default multibyte code page, also UTF-8 here).
  String(const char* text, const char* codepage);
  static String fromUtf8(const char* text) { return String(text, "utf-8"); }

  const wchar_t* cstr() const { return m_text.c_str(); }
  operator const wchar_t*() const { return m_text.c_str(); }
  size_t length() const { return m_text.length(); }
  bool isEmpty() const { return m_text.empty(); }
  bool equals(const String& other) const { return m_text == other.m_text; }
  bool equals(const wchar_t* other) const { return other != nullptr && m_text == other; }
  bool equalsIgnoreCase(const wchar_t* other) const {
    return other != nullptr && kv_wcsicmp(m_text.c_str(), other) == 0;
  }
  const std::wstring& str() const { return m_text; }
  std::string toUtf8() const;

  // Splits at every occurrence of separator; trims each piece when trim is true.
  // An empty source gives one empty piece.
  StringList split(const wchar_t* separator, bool trim) const;
  static StringList split(const wchar_t* text, size_t length, const wchar_t* separator, bool trim);

  bool operator==(const String& o) const { return m_text == o.m_text; }
  bool operator!=(const String& o) const { return m_text != o.m_text; }

protected:
  std::wstring m_text;
};

// Growable wide text.
class StringBuffer : public String {
public:
  StringBuffer() = default;
  StringBuffer(const wchar_t* text) : String(text) {}

  StringBuffer& append(const wchar_t* text) {
    if (text != nullptr) m_text.append(text);
    return *this;
  }
  StringBuffer& append(const wchar_t* text, size_t len) {
    if (text != nullptr) m_text.append(text, len);
    return *this;
  }
  StringBuffer& append(wchar_t ch) {
    m_text.push_back(ch);
    return *this;
  }
  StringBuffer& append(const String& s) {
    m_text.append(s.str());
    return *this;
  }
  StringBuffer& appendUtf8(const char* text);
  StringBuffer& append(int64_t v);
  StringBuffer& append(uint64_t v);
  StringBuffer& append(int32_t v) { return append(static_cast<int64_t>(v)); }
  StringBuffer& append(uint32_t v) { return append(static_cast<uint64_t>(v)); }
  // insert(position, text): position beyond the end appends.
  StringBuffer& insert(size_t position, const wchar_t* text);
  StringBuffer& appendFormattedString(const wchar_t* format, ...);
  StringBuffer& appendFormattedStringV(const wchar_t* format, va_list args);
  StringBuffer& trim();
  StringBuffer& shrink(size_t chars);  // removes chars characters from the end
  void clear() { m_text.clear(); }
  wchar_t* takeBuffer() const { return MemCopyStringW(m_text.c_str()); }  // caller frees
};
