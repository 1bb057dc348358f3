// Conversions between wide text (UTF-32 wchar_t) and UTF-8. Our own small converter, so the
// result never depends on the process locale. Invalid input becomes U+FFFD.
#include <cstdlib>
#include <cstring>

#include "kv_strings.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one code point from src[0..avail). Returns the bytes consumed (at least 1) and sets
// *cp (U+FFFD on invalid or truncated input). Never looks beyond avail bytes.
size_t DecodeUtf8(const unsigned char* src, size_t avail, uint32_t* cp) {
  unsigned char c = src[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t need;
  uint32_t value, min;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    value = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    value = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    value = c & 0x07;
    min = 0x10000;
  } else {
    *cp = kReplacement;
    return 1;
  }
  size_t i = 1;
  for (; i <= need; i++) {
    if (i >= avail || !IsContinuation(src[i])) {
      *cp = kReplacement;
      return i;
    }
    value = (value << 6) | (src[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = kReplacement;
  *cp = value;
  return i;
}

// Encodes one code point; returns its length (1..4). Out-of-range values become U+FFFD.
size_t EncodeUtf8(wchar_t wc, char* out) {
  uint32_t cp = static_cast<uint32_t>(wc);
  if (wc < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

size_t ucs4_to_utf8(const wchar_t* src, ptrdiff_t srcLen, char* dst, size_t dstLen) {
  if (src == nullptr) src = L"";
  bool terminated = srcLen < 0;
  size_t len = terminated ? wcslen(src) : static_cast<size_t>(srcLen);
  bool measure = (dst == nullptr || dstLen == 0);
  size_t written = 0;
  char tmp[4];
  for (size_t i = 0; i < len; i++) {
    size_t n = EncodeUtf8(src[i], tmp);
    if (!measure) {
      if (written + n > dstLen - 1) break;  // keep room for the terminator; no partial sequence
      memcpy(dst + written, tmp, n);
    }
    written += n;
  }
  if (!measure) dst[written] = 0;
  return terminated ? written + 1 : written;
}

size_t utf8_to_ucs4(const char* src, ptrdiff_t srcLen, wchar_t* dst, size_t dstLen) {
  if (src == nullptr) src = "";
  bool terminated = srcLen < 0;
  size_t len = terminated ? strlen(src) : static_cast<size_t>(srcLen);
  bool measure = (dst == nullptr || dstLen == 0);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t written = 0;
  for (size_t i = 0; i < len;) {
    uint32_t cp;
    i += DecodeUtf8(s + i, len - i, &cp);
    if (!measure) {
      if (written + 1 > dstLen - 1) break;
      dst[written] = static_cast<wchar_t>(cp);
    }
    written++;
  }
  if (!measure) dst[written] = 0;
  return terminated ? written + 1 : written;
}

char* UTF8StringFromWideString(const wchar_t* src) {
  if (src == nullptr) return nullptr;
  size_t size = ucs4_to_utf8(src, -1, nullptr, 0);
  char* out = static_cast<char*>(malloc(size));
  if (out != nullptr) ucs4_to_utf8(src, -1, out, size);
  return out;
}

wchar_t* WideStringFromUTF8String(const char* src) {
  if (src == nullptr) return nullptr;
  size_t size = utf8_to_ucs4(src, -1, nullptr, 0);
  wchar_t* out = static_cast<wchar_t*>(malloc(size * sizeof(wchar_t)));
  if (out != nullptr) utf8_to_ucs4(src, -1, out, size);
  return out;
}

// The multibyte code page is UTF-8 on this platform.
wchar_t* WideStringFromMBString(const char* src) { return WideStringFromUTF8String(src); }
char* MBStringFromWideString(const wchar_t* src) { return UTF8StringFromWideString(src); }
