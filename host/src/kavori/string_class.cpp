// String and StringBuffer methods that need more than one line.
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <strings.h>

#include "kv_stringlist.h"
#include "kv_strings.h"

namespace {
// The code page names are compared without regard to case, so "ISO-8859-1" and "Latin1" both
// match.
bool IsLatin1(const char* codepage) {
  return codepage != nullptr && (strcasecmp(codepage, "iso-8859-1") == 0 || strcasecmp(codepage, "latin1") == 0);
}

std::wstring TrimmedPiece(const wchar_t* begin, const wchar_t* end, bool trim) {
  if (trim) {
    while (begin < end && iswspace(static_cast<wint_t>(*begin))) begin++;
    while (end > begin && iswspace(static_cast<wint_t>(end[-1]))) end--;
  }
  return std::wstring(begin, end);
}
}  // namespace

// Narrow text is UTF-8 unless the code page says Latin-1 (every byte is its own code point).
String::String(const char* text, const char* codepage) {
  if (text == nullptr) return;
  // Any other code page, or none, is read as UTF-8.
  if (IsLatin1(codepage)) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++)
      m_text.push_back(static_cast<wchar_t>(*p));
    return;
  }
  size_t len = strlen(text);
  // UTF-8 never yields more code points than bytes, so len characters plus one for the terminator
  // are always enough.
  m_text.resize(len + 1);
  size_t n = utf8_to_ucs4(text, static_cast<ssize_t>(len), &m_text[0], m_text.size());
  // With an explicit length the converter's count excludes the terminator, so resize drops it.
  m_text.resize(n);
}

std::string String::toUtf8() const {
  // A measuring pass with no destination returns the byte count; one more byte leaves room for the
  // terminator the writing pass adds.
  std::string out(ucs4_to_utf8(m_text.data(), static_cast<ssize_t>(m_text.size()), nullptr, 0) + 1, '\0');
  size_t n = ucs4_to_utf8(m_text.data(), static_cast<ssize_t>(m_text.size()), &out[0], out.size());
  // Drops the terminator, leaving exactly the encoded bytes.
  out.resize(n);
  return out;
}

StringList String::split(const wchar_t* separator, bool trim) const {
  return split(m_text.c_str(), m_text.length(), separator, trim);
}

StringList String::split(const wchar_t* text, size_t length, const wchar_t* separator, bool trim) {
  StringList result;
  // Null text still yields one element, an empty string.
  if (text == nullptr) {
    result.add(L"");
    return result;
  }
  const wchar_t* end = text + length;
  size_t sepLen = separator != nullptr ? wcslen(separator) : 0;
  const wchar_t* start = text;
  // A null or empty separator leaves the whole text as one piece.
  if (sepLen > 0) {
    for (const wchar_t* p = text; p + sepLen <= end;) {
      if (wmemcmp(p, separator, sepLen) != 0) {
        p++;
        continue;
      }
      result.add(TrimmedPiece(start, p, trim).c_str());
      // Matches never overlap, because scanning resumes after the separator, e.g. "aaa" split on
      // "aa" gives "" and "a".
      p += sepLen;
      start = p;
    }
  }
  // The last piece is always added, so "a," split on "," gives "a" and "", and empty text gives
  // one empty element.
  result.add(TrimmedPiece(start, end, trim).c_str());
  return result;
}

StringBuffer& StringBuffer::appendUtf8(const char* text) {
  if (text != nullptr) m_text.append(String(text, "utf-8").str());
  return *this;
}

StringBuffer& StringBuffer::append(int64_t v) {
  // 72 characters hold the longest result: 64 binary digits, a sign and the terminator.
  wchar_t buffer[72];
  return append(IntegerToString(v, buffer));
}

StringBuffer& StringBuffer::append(uint64_t v) {
  wchar_t buffer[72];
  return append(IntegerToString(v, buffer));
}

StringBuffer& StringBuffer::insert(size_t position, const wchar_t* text) {
  if (text == nullptr) return *this;
  // A position past the end appends instead.
  m_text.insert(position < m_text.length() ? position : m_text.length(), text);
  return *this;
}

StringBuffer& StringBuffer::appendFormattedString(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  appendFormattedStringV(format, args);
  va_end(args);
  return *this;
}

StringBuffer& StringBuffer::appendFormattedStringV(const wchar_t* format, va_list args) {
  m_text.append(kv_vformat(format, args));
  return *this;
}

StringBuffer& StringBuffer::trim() {
  size_t start = 0;
  while (start < m_text.length() && iswspace(static_cast<wint_t>(m_text[start]))) start++;
  size_t end = m_text.length();
  while (end > start && iswspace(static_cast<wint_t>(m_text[end - 1]))) end--;
  // All-whitespace text ends up empty, because end stops at start.
  m_text = m_text.substr(start, end - start);
  return *this;
}

StringBuffer& StringBuffer::shrink(size_t chars) {
  // Removes chars characters from the end, e.g. "abcdef" shrunk by 2 gives "abcd"; shrinking by
  // the length or more empties the buffer.
  m_text.resize(chars < m_text.length() ? m_text.length() - chars : 0);
  return *this;
}
