/*
 * Converts between UTF-8 and UTF-16 with the Win32 conversion calls, in two passes each: one to
 * learn the length and one to fill the buffer.
 */
#include "wide_text.h"

#include <windows.h>

namespace crashsrv {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // With an explicit length no terminator is counted. A failed conversion gives n of 0 and an
  // empty string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  }
  return out;
}

std::string Narrow(const wchar_t* utf16) {
  if (utf16 == nullptr || *utf16 == 0) return std::string();
  // Passing -1 makes the count include the terminating null, so n of 1 is an empty result, and the
  // final resize drops the null.
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace crashsrv
