// Formatting of wide texts with the platform-neutral wide-printf convention the modules are
// written in ("%s" wide, "%hs" narrow, "%I64d" 64-bit, "%c" wide character, "%p" as 16 upper
// case hex digits). Each conversion is taken apart here and its argument fetched by its real
// type; numbers are then printed by the C library with an equivalent single conversion and
// strings are handled by us, so narrow UTF-8 text comes out right whatever the process locale.
#include <clocale>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <vector>

#include "kv_strings.h"

namespace {

enum class Len { None, HH, H, L, LL, LD, I64, I32, Size, Max, Ptrdiff };

struct Directive {
  wchar_t flags[8] = {};  // as written, at most 7 (repeating a flag adds nothing)
  int flagCount = 0;
  bool leftAlign = false;
  bool widthStar = false;
  int width = -1;
  bool precisionStar = false;
  int precision = -1;
  Len len = Len::None;
  bool wideModifier = false;  // "l" or "w" on a string or character conversion
  wchar_t conv = 0;
};

constexpr int kMaxField = 1 << 20;  // keeps absurd widths from allocating without bound

int ParseNumber(const wchar_t*& p) {
  long long v = 0;
  while (*p >= L'0' && *p <= L'9') {
    if (v < kMaxField) v = v * 10 + (*p - L'0');
    p++;
  }
  return static_cast<int>(v < kMaxField ? v : kMaxField);
}

// Parses the conversion after '%'; returns the position after the conversion character,
// or null when the conversion is incomplete or unknown.
const wchar_t* ParseDirective(const wchar_t* p, Directive* s) {
  for (; *p != 0 && wcschr(L"-+ #0'", *p) != nullptr; p++) {
    if (*p == L'-') s->leftAlign = true;
    if (s->flagCount < 7) s->flags[s->flagCount++] = *p;
  }
  if (*p == L'*') {
    s->widthStar = true;
    p++;
  } else if (*p >= L'0' && *p <= L'9')
    s->width = ParseNumber(p);
  if (*p == L'.') {
    p++;
    if (*p == L'*') {
      s->precisionStar = true;
      p++;
    } else
      s->precision = ParseNumber(p);
  }
  if (wcsncmp(p, L"I64", 3) == 0) {
    s->len = Len::I64;
    p += 3;
  } else if (wcsncmp(p, L"I32", 3) == 0) {
    s->len = Len::I32;
    p += 3;
  } else if (*p == L'I') {
    s->len = Len::Size;
    p++;
  } else if (p[0] == L'h' && p[1] == L'h') {
    s->len = Len::HH;
    p += 2;
  } else if (p[0] == L'l' && p[1] == L'l') {
    s->len = Len::LL;
    p += 2;
  } else if (*p == L'h') {
    s->len = Len::H;
    p++;
  } else if (*p == L'l' || *p == L'w') {
    s->len = Len::L;
    s->wideModifier = true;
    p++;
  } else if (*p == L'L') {
    s->len = Len::LD;
    p++;
  } else if (*p == L'q') {
    s->len = Len::LL;
    p++;
  } else if (*p == L'z') {
    s->len = Len::Size;
    p++;
  } else if (*p == L'j') {
    s->len = Len::Max;
    p++;
  } else if (*p == L't') {
    s->len = Len::Ptrdiff;
    p++;
  }
  if (*p == 0 || wcschr(L"diouxXeEfFgGaAcCsSpn%", *p) == nullptr) return nullptr;
  s->conv = *p;
  return p + 1;
}

bool IsNarrowString(const Directive& s) {
  if (s.conv == L's' || s.conv == L'c') return s.len == Len::H;
  return !s.wideModifier;  // 'S' and 'C' are narrow unless "l"/"w" says wide
}

// The glibc form of a conversion, without flags, width and precision.
const wchar_t* GlibcConversion(const Directive& s, wchar_t* out) {
  switch (s.conv) {
    case L's':
    case L'S': return IsNarrowString(s) ? L"s" : L"ls";
    case L'c':
    case L'C': return IsNarrowString(s) ? L"c" : L"lc";
    default: break;
  }
  const wchar_t* len = L"";
  switch (s.len) {
    case Len::HH: len = L"hh"; break;
    case Len::H: len = L"h"; break;
    case Len::L: len = L"l"; break;
    case Len::LL:
    case Len::I64: len = L"ll"; break;
    case Len::LD: len = L"L"; break;
    case Len::Size: len = L"z"; break;
    case Len::Max: len = L"j"; break;
    case Len::Ptrdiff: len = L"t"; break;
    case Len::None:
    case Len::I32: break;
  }
  size_t n = wcslen(len);
  wmemcpy(out, len, n);
  out[n] = s.conv;
  out[n + 1] = 0;
  return out;
}

// A complete single glibc conversion ("%-08.3llX") in a caller's buffer of 64 characters.
const wchar_t* GlibcDirective(const Directive& s, wchar_t* out) {
  size_t pos = 0;
  out[pos++] = L'%';
  if (s.leftAlign) out[pos++] = L'-';  // also when it came from a negative "*" width
  for (int i = 0; i < s.flagCount; i++)
    if (s.flags[i] != L'-') out[pos++] = s.flags[i];
  if (s.width >= 0) pos += wcslen(IntegerToString(static_cast<int32_t>(s.width), out + pos));
  if (s.precision >= 0) {
    out[pos++] = L'.';
    pos += wcslen(IntegerToString(static_cast<int32_t>(s.precision), out + pos));
  }
  wchar_t conv[8];
  wcscpy(out + pos, GlibcConversion(s, conv));
  return out;
}

// Runs swprintf for one conversion with a buffer that grows until the text fits.
template <typename T>
void PrintOne(std::wstring& out, const Directive& s, T value) {
  wchar_t directive[64];
  GlibcDirective(s, directive);
  wchar_t local[256];
  int n = swprintf(local, 256, directive, value);
  if (n >= 0) {
    out.append(local, static_cast<size_t>(n));
    return;
  }
  for (size_t size = 1024; size <= 64u * 1024 * 1024; size *= 2) {
    std::vector<wchar_t> buffer(size);
    n = swprintf(buffer.data(), size, directive, value);
    if (n >= 0) {
      out.append(buffer.data(), static_cast<size_t>(n));
      return;
    }
  }
}

void Pad(std::wstring& out, const Directive& s, size_t textLength, bool before) {
  if (s.width > 0 && static_cast<size_t>(s.width) > textLength && s.leftAlign != before)
    out.append(static_cast<size_t>(s.width) - textLength, L' ');
}

void AppendText(std::wstring& out, const Directive& s, const wchar_t* text, size_t length) {
  Pad(out, s, length, true);
  out.append(text, length);
  Pad(out, s, length, false);
}

void FormatString(std::wstring& out, const Directive& s, va_list& args) {
  if (IsNarrowString(s)) {
    const char* text = va_arg(args, const char*);
    if (text == nullptr) {
      AppendText(out, s, L"(null)", 6);
      return;
    }
    // The precision bounds the bytes read: the text need not be terminated within it.
    size_t bytes = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision)) : strlen(text);
    size_t start = out.size();
    out.resize(start + bytes + 1);  // never more characters than bytes
    size_t n = utf8_to_ucs4(text, static_cast<ssize_t>(bytes), &out[start], bytes + 1);
    out.resize(start + n);
    if (s.width > 0 && static_cast<size_t>(s.width) > n) {
      std::wstring padding(static_cast<size_t>(s.width) - n, L' ');
      out.insert(s.leftAlign ? out.size() : start, padding);
    }
  } else {
    const wchar_t* text = va_arg(args, const wchar_t*);
    if (text == nullptr) {
      AppendText(out, s, L"(null)", 6);
      return;
    }
    size_t n = s.precision >= 0 ? wcsnlen(text, static_cast<size_t>(s.precision)) : wcslen(text);
    AppendText(out, s, text, n);
  }
}

void FormatChar(std::wstring& out, const Directive& s, va_list& args) {
  wchar_t ch;
  if (IsNarrowString(s)) {
    unsigned char c = static_cast<unsigned char>(va_arg(args, int));
    ch = c < 0x80 ? static_cast<wchar_t>(c) : L'\xFFFD';  // a lone byte above 0x7F is no UTF-8
  } else {
    ch = static_cast<wchar_t>(va_arg(args, wint_t));
  }
  AppendText(out, s, &ch, 1);
}

// Plain "%d"/"%u"/"%x" need no C library call.
bool IsPlain(const Directive& s) { return s.flagCount == 0 && s.width < 0 && s.precision < 0; }

void AppendInteger(std::wstring& out, const Directive& s, unsigned long long magnitude, bool negative) {
  wchar_t buffer[72];
  int base = (s.conv == L'x' || s.conv == L'X') ? 16 : (s.conv == L'o' ? 8 : 10);
  wchar_t* p = buffer;
  if (negative) *p++ = L'-';
  IntegerToString(static_cast<uint64_t>(magnitude), p, base);
  if (s.conv == L'X')
    for (wchar_t* q = p; *q != 0; q++) *q = static_cast<wchar_t>(towupper(static_cast<wint_t>(*q)));
  out.append(buffer);
}

void FormatSigned(std::wstring& out, const Directive& s, va_list& args) {
  long long v;
  switch (s.len) {
    case Len::HH: v = static_cast<signed char>(va_arg(args, int)); break;
    case Len::H: v = static_cast<short>(va_arg(args, int)); break;
    case Len::L: v = va_arg(args, long); break;
    case Len::LL:
    case Len::I64: v = va_arg(args, long long); break;
    case Len::Size: v = va_arg(args, ssize_t); break;
    case Len::Max: v = va_arg(args, intmax_t); break;
    case Len::Ptrdiff: v = va_arg(args, ptrdiff_t); break;
    default: v = va_arg(args, int); break;
  }
  if (IsPlain(s)) {
    AppendInteger(out, s, v < 0 ? 0 - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v), v < 0);
    return;
  }
  Directive t = s;
  t.len = Len::LL;
  PrintOne(out, t, v);
}

void FormatUnsigned(std::wstring& out, const Directive& s, va_list& args) {
  unsigned long long v;
  switch (s.len) {
    case Len::HH: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
    case Len::H: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
    case Len::L: v = va_arg(args, unsigned long); break;
    case Len::LL:
    case Len::I64: v = va_arg(args, unsigned long long); break;
    case Len::Size: v = va_arg(args, size_t); break;
    case Len::Max: v = va_arg(args, uintmax_t); break;
    case Len::Ptrdiff: v = static_cast<unsigned long long>(va_arg(args, ptrdiff_t)); break;
    default: v = va_arg(args, unsigned); break;
  }
  if (IsPlain(s)) {
    AppendInteger(out, s, v, false);
    return;
  }
  Directive t = s;
  t.len = Len::LL;
  PrintOne(out, t, v);
}

void FormatFloat(std::wstring& out, const Directive& s, va_list& args) {
  if (s.len == Len::LD)
    PrintOne(out, s, va_arg(args, long double));
  else
    PrintOne(out, s, va_arg(args, double));
}

// Pointers print as on the platform the modules come from: 16 upper-case hex digits.
void FormatPointer(std::wstring& out, const Directive& s, va_list& args) {
  wchar_t text[32];
  int n =
      swprintf(text, 32, L"%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
  AppendText(out, s, text, n > 0 ? static_cast<size_t>(n) : 0);
}

void FormatConversion(std::wstring& out, Directive& s, va_list& args) {
  if (s.widthStar) {
    int w = va_arg(args, int);
    if (w < 0) {
      s.leftAlign = true;
      w = (w == INT_MIN) ? kMaxField : -w;
    }
    s.width = w < kMaxField ? w : kMaxField;
  }
  if (s.precisionStar) {
    int p = va_arg(args, int);
    s.precision = p < 0 ? -1 : (p < kMaxField ? p : kMaxField);
  }
  switch (s.conv) {
    case L'%': out.push_back(L'%'); break;
    case L's':
    case L'S': FormatString(out, s, args); break;
    case L'c':
    case L'C': FormatChar(out, s, args); break;
    case L'd':
    case L'i': FormatSigned(out, s, args); break;
    case L'o':
    case L'u':
    case L'x':
    case L'X': FormatUnsigned(out, s, args); break;
    case L'p': FormatPointer(out, s, args); break;
    case L'n': (void)va_arg(args, void*); break;  // never writes through a pointer
    default: FormatFloat(out, s, args); break;
  }
}

// Numbers always use '.' as decimal point, whatever locale the host process set.
class CLocaleScope {
public:
  CLocaleScope() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    m_old = c != nullptr ? uselocale(c) : nullptr;
  }
  ~CLocaleScope() {
    if (m_old != nullptr) uselocale(m_old);
  }

private:
  locale_t m_old;
};

}  // namespace

std::wstring TranslateFormat(const wchar_t* format) {
  std::wstring out;
  if (format == nullptr) return out;
  for (const wchar_t* p = format; *p != 0;) {
    if (*p != L'%') {
      out.push_back(*p++);
      continue;
    }
    Directive s;
    const wchar_t* next = ParseDirective(p + 1, &s);
    if (next == nullptr) {
      out.push_back(*p++);
      continue;
    }
    out += L"%";
    out.append(s.flags, static_cast<size_t>(s.flagCount));
    if (s.widthStar)
      out += L"*";
    else if (s.width >= 0)
      out += std::to_wstring(s.width);
    if (s.precisionStar)
      out += L".*";
    else if (s.precision >= 0)
      out += L"." + std::to_wstring(s.precision);
    wchar_t conv[8];
    out += (s.conv == L'%') ? L"%" : GlibcConversion(s, conv);
    p = next;
  }
  return out;
}

std::wstring kv_vformat(const wchar_t* format, va_list args) {
  std::wstring out;
  if (format == nullptr) return out;
  CLocaleScope locale;
  va_list ap;
  va_copy(ap, args);
  for (const wchar_t* p = format; *p != 0;) {
    if (*p != L'%') {
      const wchar_t* pct = wcschr(p, L'%');
      size_t n = pct != nullptr ? static_cast<size_t>(pct - p) : wcslen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    Directive s;
    const wchar_t* next = ParseDirective(p + 1, &s);
    if (next == nullptr) {
      out.push_back(*p++);
      continue;
    }  // unknown: kept as text, no argument used
    FormatConversion(out, s, ap);
    p = next;
  }
  va_end(ap);
  return out;
}

std::wstring kv_format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = kv_vformat(format, args);
  va_end(args);
  return out;
}

int kv_vsnwprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
  std::wstring text = kv_vformat(format, args);
  if (buffer != nullptr && size > 0) wcslcpy(buffer, text.c_str(), size);
  return text.length() < static_cast<size_t>(INT_MAX) ? static_cast<int>(text.length()) : INT_MAX;
}

int kv_snwprintf(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kv_vsnwprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
