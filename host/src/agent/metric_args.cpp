// Reading the arguments of a metric name: "Name(arg1,arg2,...)".
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "kv_agent.h"
#include "kv_config.h"
#include "kv_strings.h"

namespace {

// Splits the outer argument list into items. Returns false when the name has no list or the
// list is not closed. Quoted items (double or single quotes) keep everything up to the
// closing quote, a doubled quote standing for one; unquoted items end at a comma or at the
// closing parenthesis of the list (parentheses inside are balanced) and are trimmed.
bool SplitArguments(const wchar_t* metric, std::vector<std::wstring>* items) {
  const wchar_t* p = wcschr(metric, L'(');
  if (p == nullptr) return false;
  p++;
  for (;;) {
    while (*p != 0 && iswspace(*p)) p++;
    std::wstring item;
    if (*p == L'"' || *p == L'\'') {
      wchar_t quote = *p++;
      for (;;) {
        if (*p == 0) return false;
        if (*p == quote) {
          if (p[1] == quote) {
            item.push_back(quote);
            p += 2;
            continue;
          }
          p++;
          break;
        }
        item.push_back(*p++);
      }
      while (*p != 0 && iswspace(*p)) p++;
      if (*p != L',' && *p != L')') return false;
    } else {
      int depth = 0;
      while (*p != 0) {
        if (*p == L'(')
          depth++;
        else if (*p == L')') {
          if (depth == 0) break;
          depth--;
        } else if (*p == L',' && depth == 0)
          break;
        item.push_back(*p++);
      }
      if (*p == 0) return false;
      while (!item.empty() && iswspace(item.back())) item.pop_back();
    }
    items->push_back(item);
    if (*p == L')') return true;
    p++;  // comma
  }
}

bool GetArgument(const wchar_t* metric, int index, std::wstring* out) {
  if (metric == nullptr || index < 1) return false;
  std::vector<std::wstring> items;
  if (!SplitArguments(metric, &items) || static_cast<size_t>(index) > items.size()) return false;
  *out = items[static_cast<size_t>(index) - 1];
  return true;
}

}  // namespace

bool AgentGetMetricArgW(const wchar_t* metric, int index, wchar_t* buffer, size_t size, bool inBrackets) {
  (void)inBrackets;
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = 0;
  std::wstring item;
  if (!GetArgument(metric, index, &item)) return false;
  wcslcpy(buffer, item.c_str(), size);
  return true;
}

bool AgentGetMetricArgUtf8(const wchar_t* metric, int index, char* buffer, size_t size, bool inBrackets) {
  (void)inBrackets;
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = 0;
  std::wstring item;
  if (!GetArgument(metric, index, &item)) return false;
  // Convert whole characters only, so a cut never leaves half a UTF-8 sequence.
  size_t used = 0;
  char tmp[8];
  for (wchar_t ch : item) {
    size_t n = ucs4_to_utf8(&ch, 1, tmp, sizeof(tmp));
    if (used + n + 1 > size) break;
    memcpy(buffer + used, tmp, n);
    used += n;
  }
  buffer[used] = 0;
  return true;
}

bool AgentGetMetricArgAsUInt32(const wchar_t* metric, int index, uint32_t* value, uint32_t defaultValue,
                               bool inBrackets) {
  (void)inBrackets;
  *value = defaultValue;
  std::wstring item;
  if (!GetArgument(metric, index, &item) || item.empty()) return false;
  // Decimal (or 0x hex) as in the configuration: a leading zero is no octal prefix ("010" is
  // ten), and a sign is not taken (wcstoull would wrap "-4294967295" round to 1).
  uint64_t v;
  if (!ParseUnsignedText(item.c_str(), &v) || v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}
