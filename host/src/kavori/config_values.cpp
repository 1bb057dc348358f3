// Conversions of configuration texts and Config::parseTemplate.
#include <cerrno>
#include <cwchar>
#include <cwctype>

#include <string>

#include "kv_config.h"
#include "kv_log.h"

// Matches the four yes and four no spellings without regard to case, so "ON" gives true; any other
// text, such as "2", returns false and leaves result unchanged.
bool ParseBooleanText(const wchar_t* text, bool* result) {
  if (text == nullptr) return false;
  static const wchar_t* const yes[] = {L"yes", L"true", L"on", L"1"};
  static const wchar_t* const no[] = {L"no", L"false", L"off", L"0"};
  for (const wchar_t* t : yes)
    if (kv_wcsicmp(text, t) == 0) {
      *result = true;
      return true;
    }
  for (const wchar_t* t : no)
    if (kv_wcsicmp(text, t) == 0) {
      *result = false;
      return true;
    }
  return false;
}

namespace {
// Digits after an optional "0x"; the whole text must be consumed.
bool ParseMagnitude(const wchar_t* p, uint64_t* result) {
  int base = 10;
  // A leading "0x" or "0X" switches to base 16, so "0x1F" gives 31.
  if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
    base = 16;
    p += 2;
  }
  if (base == 16 && p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) return false;  // wcstoull would take a second "0x"
  // The first character must be a digit of the base, which keeps wcstoull from skipping white
  // space or taking a sign of its own, and rejects empty text.
  if (!iswxdigit(static_cast<wint_t>(*p)) || (base == 10 && !iswdigit(static_cast<wint_t>(*p)))) return false;
  errno = 0;
  wchar_t* end;
  unsigned long long v = wcstoull(p, &end, base);
  // Trailing text, as in "12abc", and values past 64 bits are refused.
  if (errno == ERANGE || *end != 0) return false;
  *result = v;
  return true;
}
}  // namespace

bool ParseUnsignedText(const wchar_t* text, uint64_t* result) {
  if (text == nullptr) return false;
  // One '+' is skipped; a '-' fails at the digit check in ParseMagnitude.
  if (*text == L'+') text++;
  return ParseMagnitude(text, result);
}

bool ParseIntegerText(const wchar_t* text, int64_t* result) {
  if (text == nullptr) return false;
  bool negative = (*text == L'-');
  if (*text == L'-' || *text == L'+') text++;
  uint64_t m;
  if (!ParseMagnitude(text, &m)) return false;
  // A negative magnitude may be one larger, so "-9223372036854775808" fits and 0 - m wraps it to
  // INT64_MIN.
  if (negative ? m > static_cast<uint64_t>(INT64_MAX) + 1 : m > static_cast<uint64_t>(INT64_MAX)) return false;
  *result = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

namespace {
// "10", "64K", "2M", "1G", "1T" (binary multiples).
bool ParseSizeText(const wchar_t* text, uint64_t* result) {
  std::wstring s = text;
  uint64_t multiplier = 1;
  if (!s.empty()) {
    switch (towupper(static_cast<wint_t>(s.back()))) {
      case L'K': multiplier = 1ull << 10; break;
      case L'M': multiplier = 1ull << 20; break;
      case L'G': multiplier = 1ull << 30; break;
      case L'T': multiplier = 1ull << 40; break;
      default: break;
    }
    // The suffix may be lower case: "64k" becomes 64 * 1024 = 65536.
    if (multiplier > 1) s.pop_back();
  }
  uint64_t v;
  // The division guards the product: with T, 16777215 is the largest accepted count, since
  // 16777216 * 2^40 would need 65 bits.
  if (!ParseUnsignedText(s.c_str(), &v) || v > UINT64_MAX / multiplier) return false;
  *result = v * multiplier;
  return true;
}

// What a key of the given type accepts, for the message about a value that does not fit.
const char* ExpectedForm(int32_t type) {
  switch (type) {
    case CT_LONG:
    case CT_INT32: return "a whole number (no unit)";
    case CT_UINT32:
    case CT_UINT64: return "a whole number of 0 or more (no unit)";
    case CT_BOOLEAN: return "yes or no (true/false, on/off, 1/0)";
    case CT_WORD: return "a whole number from 0 to 65535";
    case CT_SIZE_BYTES: return "a number of bytes, optionally with K, M, G or T";
    default: return "another value";
  }
}

}  // namespace

// Numeric types write destination only after the text parses and fits their range, so a refused
// text leaves the old value; CT_STRING refuses a zero size and CT_IGNORE accepts anything.
bool ApplyConfigValue(int32_t type, uint32_t size, void* destination, const wchar_t* text) {
  int64_t i;
  uint64_t u;
  switch (type) {
    // "-1" is stored as 4294967295 and "4294967295" as itself, while "4294967296" is refused.
    case CT_LONG:
      // Signed or unsigned 32-bit destinations share this type: accept both ranges.
      if (!ParseIntegerText(text, &i) || i < INT32_MIN || i > static_cast<int64_t>(UINT32_MAX)) return false;
      *static_cast<uint32_t*>(destination) = static_cast<uint32_t>(i);
      return true;
    case CT_INT32:
      if (!ParseIntegerText(text, &i) || i < INT32_MIN || i > INT32_MAX) return false;
      *static_cast<int32_t*>(destination) = static_cast<int32_t>(i);
      return true;
    case CT_UINT32:
      if (!ParseUnsignedText(text, &u) || u > UINT32_MAX) return false;
      *static_cast<uint32_t*>(destination) = static_cast<uint32_t>(u);
      return true;
    // CT_UINT64 takes no size suffix; CT_SIZE_BYTES does.
    case CT_UINT64: return ParseUnsignedText(text, static_cast<uint64_t*>(destination));
    case CT_BOOLEAN: return ParseBooleanText(text, static_cast<bool*>(destination));
    case CT_STRING:
      if (size == 0) return false;
      wcslcpy(static_cast<wchar_t*>(destination), text, size);
      return true;
    // CT_TEXT takes the destination as a std::wstring and never refuses.
    case CT_TEXT: *static_cast<std::wstring*>(destination) = text; return true;
    case CT_WORD:
      if (!ParseUnsignedText(text, &u) || u > UINT16_MAX) return false;
      *static_cast<uint16_t*>(destination) = static_cast<uint16_t>(u);
      return true;
    case CT_SIZE_BYTES: return ParseSizeText(text, static_cast<uint64_t*>(destination));
    case CT_IGNORE: return true;
    default: return false;
  }
}

// Walks the templates up to CT_END_OF_LIST; absent keys leave their buffers as they are, and each
// refused value is logged with its line and expected form, returning false once all are done.
bool Config::parseTemplate(const wchar_t* section, const ConfigTemplate* entries) const {
  if (entries == nullptr) return false;
  ConfigEntry* base = getEntry(section);
  bool ok = true;
  for (const ConfigTemplate* t = entries; t->type != CT_END_OF_LIST; t++) {
    // Without the section every template is skipped and the result is true.
    if (base == nullptr || t->token == nullptr || t->buffer == nullptr) continue;
    const ConfigEntry* key = base->findEntry(t->token);
    const wchar_t* value = key != nullptr ? key->getValue(0) : nullptr;
    if (value == nullptr || ApplyConfigValue(t->type, t->bufferSize, t->buffer, value)) continue;
    kvlog_write_tag(KVLOG_ERROR, L"config", L"Invalid value \"%s\" for %s at line %d: expected %hs", value,
                    key->getPath().c_str(), key->getValueLine(0), ExpectedForm(t->type));
    ok = false;
  }
  return ok;
}
