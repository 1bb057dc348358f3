// Metric names with arguments, as they arrive in requests: any text is read without fault, and
// arguments written with the modules' quoting rule (double quotes around a text holding a
// quote, comma or parenthesis, inner double quotes doubled) read back as they were written.
#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "kv_agent.h"
#include "kv_log.h"
#include "kv_strings.h"
#include "metric_dispatch.h"

namespace {

std::wstring Quoted(const std::wstring& text) {
  if (text.find_first_of(L"\"'(),") == std::wstring::npos) return text;
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    out.push_back(c);
    if (c == L'"') out.push_back(L'"');
  }
  return out + L"\"";
}

std::wstring Trimmed(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && iswspace(static_cast<wint_t>(text[b]))) b++;
  while (e > b && iswspace(static_cast<wint_t>(text[e - 1]))) e--;
  return text.substr(b, e - b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (kvlog_set_stderr(false), true);
  (void)quiet;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  // The whole input as a requested name.
  std::wstring raw = String(bytes.c_str(), "utf-8").str();
  (void)CheckRequestedName(raw.c_str());
  wchar_t small[5];
  char utf8[7];
  uint32_t number;
  for (int i = 0; i <= 4; i++) {
    (void)AgentGetMetricArgW(raw.c_str(), i, small, sizeof(small) / sizeof(small[0]));
    (void)AgentGetMetricArgUtf8(raw.c_str(), i, utf8, sizeof(utf8));
    (void)AgentGetMetricArgAsUInt32(raw.c_str(), i, &number, 0);
  }

  // The input split at NUL bytes into arguments, written with the quoting rule.
  std::vector<std::wstring> args;
  for (size_t start = 0; start <= bytes.size() && args.size() < 8;) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(String(bytes.substr(start, end - start).c_str(), "utf-8").str());
    start = end + 1;
  }
  std::wstring name = L"X(";
  for (size_t i = 0; i < args.size(); i++) name += (i > 0 ? L"," : L"") + Quoted(args[i]);
  name += L")";
  if (CheckRequestedName(name.c_str()) != NameCheck::Ok) __builtin_trap();
  for (size_t i = 0; i < args.size(); i++) {
    std::vector<wchar_t> buffer(args[i].size() + 1);
    if (!AgentGetMetricArgW(name.c_str(), static_cast<int>(i + 1), buffer.data(), buffer.size())) __builtin_trap();
    // Unquoted arguments are trimmed (white space alone does not cause quoting).
    bool quoted = Quoted(args[i]) != args[i];
    if (std::wstring(buffer.data()) != (quoted ? args[i] : Trimmed(args[i]))) __builtin_trap();
  }
  if (AgentGetMetricArgW(name.c_str(), static_cast<int>(args.size() + 1), small, 5)) __builtin_trap();
  return 0;
}
