/*
 * Resolves a requested name to a module's handler and calls it. CheckRequestedName checks only the
 * syntax of "Name(args)". NameMatchesRegistration compares a requested name with one registered
 * name. getMetric, getList and getTable walk the loaded modules in load order and call the first
 * matching handler through CallHandler, which keeps the handler's reason apart from any earlier
 * one. When nothing matches, notFoundReason looks for the name under the two other kinds, so the
 * caller learns whether another endpoint serves it. executeCommand offers a command to each
 * module's command handler until one accepts it.
 */
#include "metric_dispatch.h"

#include <cwchar>
#include <cwctype>

#include "kv_strings.h"

NameCheck CheckRequestedName(const wchar_t* name) {
  if (name == nullptr || *name == 0) return NameCheck::Malformed;
  const wchar_t* open = wcschr(name, L'(');
  // Without "(" the name is fine unless it holds a stray ")": "Uptime" is Ok, "Uptime)" is
  // Malformed.
  if (open == nullptr) return wcschr(name, L')') == nullptr ? NameCheck::Ok : NameCheck::Malformed;
  // A name cannot begin with its argument list: "(x)" is Malformed.
  if (open == name) return NameCheck::Malformed;
  // Walk the argument list honouring quotes; it must close exactly at the end of the text.
  // As for the argument reader, a quote opens a quoted item only at the start of an item, so
  // "Weather.Temperature(O'Hare)" is a plain item with an apostrophe in it.
  int depth = 1;
  // Zero outside quotes; otherwise the quote character that opened the current item, so the other
  // kind of quote inside it is plain text.
  wchar_t quote = 0;
  bool itemStart = true;
  for (const wchar_t* p = open + 1; *p != 0; p++) {
    if (quote != 0) {
      // Inside quotes a doubled quote character is an escaped quote and the item stays quoted
      // ('O''Hare'); a single one closes the quote.
      if (*p == quote) {
        if (p[1] == quote)
          p++;
        else
          quote = 0;
      }
      continue;
    }
    // Leading white space keeps the item at its start, so a quote after "( " or ", " still opens a
    // quoted item.
    if (itemStart && iswspace(static_cast<wint_t>(*p))) continue;
    bool wasItemStart = itemStart;
    itemStart = false;
    // Only a quote at the start of a top-level item opens quoting. "(" does not start a new item,
    // so quotes inside nested parentheses are never treated as quoting, but those parentheses are
    // still counted.
    if (wasItemStart && depth == 1 && (*p == L'"' || *p == L'\''))
      quote = *p;
    else if (*p == L'(')
      depth++;
    else if (*p == L',' && depth == 1)
      itemStart = true;
    else if (*p == L')') {
      // The outer list must close at the very end: "A(x)" is Ok, while "A(x)y" and "A(x))" are
      // Malformed.
      if (--depth == 0) return p[1] == 0 ? NameCheck::Ok : NameCheck::Malformed;
    }
  }
  // The text ended with the list still open or a quote unclosed, as in "A(x" or "A('x)".
  return NameCheck::Malformed;
}

bool NameMatchesRegistration(const wchar_t* requested, const wchar_t* registered) {
  size_t regLen = wcslen(registered);
  // For "Disk.Free(*)" the base is 9 characters ("Disk.Free"). "disk.free(/)" matches because its
  // first 9 characters agree ignoring case and "(" follows. "disk.free" alone does not match,
  // because its 10th character is the terminating zero.
  if (regLen >= 3 && wcscmp(registered + regLen - 3, L"(*)") == 0) {
    size_t base = regLen - 3;
    return kv_wcsnicmp(requested, registered, base) == 0 && requested[base] == L'(';
  }
  // A registration without "(*)" must equal the whole request, so it never matches a request that
  // has arguments.
  return kv_wcsicmp(requested, registered) == 0;
}

namespace {
// Clears what an earlier handler on this thread may have left, so a reason always belongs to
// the answer it comes with.
template <typename Call>
MetricResult CallHandler(Call call, std::wstring* reason) {
  // Discards a reason left behind by an earlier handler on this thread.
  AgentTakeResultReason();
  MetricResult r = call();
  // Taking the reason also clears it, so the next handler starts empty.
  std::wstring given = AgentTakeResultReason();
  if (reason != nullptr) *reason = given;
  return r;
}

template <typename Definition>
bool HasName(const wchar_t* name, const Definition* definitions, uint64_t count) {
  for (uint64_t i = 0; i < count; i++)
    if (NameMatchesRegistration(name, definitions[i].name)) return true;
  return false;
}

// The name as registered, without arguments, for messages.
std::wstring BaseName(const wchar_t* name) {
  // "Disk.Free(/)" gives "Disk.Free"; a name without "(" is returned whole.
  const wchar_t* open = wcschr(name, L'(');
  return open != nullptr ? std::wstring(name, static_cast<size_t>(open - name)) : std::wstring(name);
}
}  // namespace

// The first module in load order that has the name as another kind decides the message: asking
// /v1/metric for a list gives "X is a list: use /v1/list".
std::wstring MetricDispatcher::notFoundReason(const wchar_t* name, Kind kind) const {
  for (const LoadedModule& m : m_loader.modules()) {
    if (kind != Kind::Metric && HasName(name, m.record->metrics, m.record->numMetrics))
      return BaseName(name) + L" is a metric: use /v1/metric";
    if (kind != Kind::List && HasName(name, m.record->lists, m.record->numLists))
      return BaseName(name) + L" is a list: use /v1/list";
    if (kind != Kind::Table && HasName(name, m.record->tables, m.record->numTables))
      return BaseName(name) + L" is a table: use /v1/table";
  }
  return L"no loaded module has " + BaseName(name) + L" (see /v1/modules)";
}

MetricResult MetricDispatcher::getMetric(const wchar_t* name, std::wstring* value, std::wstring* reason) const {
  for (const LoadedModule& m : m_loader.modules()) {
    // The first module in load order with a matching registration answers. Later modules that
    // register the same name are never asked.
    for (uint64_t i = 0; i < m.record->numMetrics; i++) {
      const MetricDefinition& d = m.record->metrics[i];
      if (!NameMatchesRegistration(name, d.name)) continue;
      // The buffer is zeroed, so a handler that writes nothing yields an empty value.
      wchar_t buffer[MAX_RESULT_LENGTH] = {0};
      MetricResult r = CallHandler([&] { return d.handler(name, d.arg, buffer, m_session); }, reason);
      // Terminates the text even when the handler filled every character of the buffer.
      buffer[MAX_RESULT_LENGTH - 1] = 0;
      // `value` is written only on Success; for any other result the caller's previous content
      // stays.
      if (r == MetricResult::Success) *value = buffer;
      return r;
    }
  }
  if (reason != nullptr) *reason = notFoundReason(name, Kind::Metric);
  return MetricResult::Unsupported;
}

MetricResult MetricDispatcher::getList(const wchar_t* name, StringList* values, std::wstring* reason) const {
  for (const LoadedModule& m : m_loader.modules()) {
    for (uint64_t i = 0; i < m.record->numLists; i++) {
      const ListDefinition& d = m.record->lists[i];
      // List and table handlers write straight into the caller's object, whatever result they
      // return.
      if (NameMatchesRegistration(name, d.name))
        return CallHandler([&] { return d.handler(name, d.arg, values, m_session); }, reason);
    }
  }
  if (reason != nullptr) *reason = notFoundReason(name, Kind::List);
  return MetricResult::Unsupported;
}

MetricResult MetricDispatcher::getTable(const wchar_t* name, Table* table, std::wstring* reason) const {
  for (const LoadedModule& m : m_loader.modules()) {
    for (uint64_t i = 0; i < m.record->numTables; i++) {
      const TableDefinition& d = m.record->tables[i];
      if (NameMatchesRegistration(name, d.name))
        return CallHandler([&] { return d.handler(name, d.arg, table, m_session); }, reason);
    }
  }
  if (reason != nullptr) *reason = notFoundReason(name, Kind::Table);
  return MetricResult::Unsupported;
}

bool MetricDispatcher::executeCommand(uint32_t code, KVCPMessage* request, KVCPMessage* response) const {
  for (const LoadedModule& m : m_loader.modules()) {
    // Modules without a command handler are skipped. The first handler that returns true ends the
    // search.
    if (m.record->commandHandler != nullptr && m.record->commandHandler(code, request, response, m_session))
      return true;
  }
  return false;
}
