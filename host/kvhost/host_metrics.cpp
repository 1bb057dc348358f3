/*
 * Builds the Prometheus text page that /metrics serves. render writes two gauges of its own, the
 * number of loaded modules and the seconds since construction, and then walks each loaded module
 * in loader order. For each module it asks the dispatcher for every argument-free numeric metric
 * and every argument-free table, and writes each value that parses as a gauge named "kavori_" plus
 * ExpositionName. Values that fail to fetch or to parse are dropped rather than written as zero.
 * Within a module, single metrics come before table columns.
 */
#include "host_metrics.h"

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "json_codec.h"
#include "kv_strings.h"

namespace {

bool IsNumeric(MetricDataType t) {
  return t == MetricDataType::Int32 || t == MetricDataType::UInt32 || t == MetricDataType::Int64 ||
         t == MetricDataType::UInt64 || t == MetricDataType::Float;
}

// A registered name ending in "(*)" needs arguments, and a plain query without them cannot be
// answered, so such names are skipped. The n >= 3 test keeps the pointer arithmetic inside the
// string.
bool TakesArguments(const wchar_t* registered) {
  size_t n = wcslen(registered);
  return n >= 3 && wcscmp(registered + n - 3, L"(*)") == 0;
}

// The handler's text as a number; false for empty or trailing garbage, so that text that is not
// a number never becomes a sample.
bool ParseValue(const wchar_t* text, double* value) {
  if (text == nullptr || *text == 0) return false;
  wchar_t* end = nullptr;
  *value = wcstod(text, &end);
  while (end != nullptr && iswspace(static_cast<wint_t>(*end))) end++;
  // end == text means wcstod consumed nothing. Trailing blanks are accepted, so "12 \n" gives 12,
  // while "12a" and "abc" give false.
  return end != text && end != nullptr && *end == 0;
}

std::string FormatValue(double v) {
  // NaN and the infinities get the spellings the exposition format expects, not printf's "nan" or
  // "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // %.17g prints enough digits to read back the same double; 0.1, for example, prints as
  // 0.10000000000000001.
  snprintf(buf, sizeof(buf), "%.17g", v);
  return buf;
}

// Label values and help texts: backslash, double quote (labels only) and line feed escaped.
std::string Escape(const std::wstring& text, bool quotes) {
  // Escaping works on the UTF-8 bytes. This is safe because no multi-byte UTF-8 sequence contains
  // the bytes for backslash, line feed or double quote.
  std::string in = ToUtf8(text.c_str()), out;
  for (char c : in) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && quotes)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

void AppendFamily(const std::string& name, const std::wstring& help, const char* type, std::string* out) {
  *out += "# HELP " + name + " " + Escape(help, false) + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string ExpositionName(const std::wstring& name) {
  std::string out;
  wchar_t previous = 0;
  for (wchar_t c : name) {
    // Characters outside ASCII count as separators even when iswalnum would accept them, so the
    // output stays within [a-z0-9_].
    bool alnum = c < 128 && iswalnum(static_cast<wint_t>(c));
    if (!alnum) {
      // A run of separators gives a single '_', and a leading separator gives none, because out is
      // still empty at that point.
      if (!out.empty() && out.back() != '_') out += '_';
    } else {
      // Tracing "GPS.Satellites.InUse": "GPS" stays "gps" because each capital follows a capital;
      // the dots give '_'; the 'U' after the 'n' gets a '_'. The result is gps_satellites_in_use.
      if (iswupper(static_cast<wint_t>(c)) &&
          (iswlower(static_cast<wint_t>(previous)) || iswdigit(static_cast<wint_t>(previous))))
        out += '_';
      out += static_cast<char>(towlower(static_cast<wint_t>(c)));
    }
    previous = c;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

void HostMetrics::renderModuleMetrics(const ModuleRegistration& module, std::string* out) const {
  for (uint64_t i = 0; i < module.numMetrics; i++) {
    const MetricDefinition& d = module.metrics[i];
    if (!IsNumeric(d.dataType) || TakesArguments(d.name)) continue;
    std::wstring text;
    double v = 0;
    // A handler that does not answer Success, or that answers with non-numeric text, produces no
    // sample for that metric.
    if (m_dispatcher.getMetric(d.name, &text) != MetricResult::Success || !ParseValue(text.c_str(), &v)) continue;
    std::string name = "kavori_" + ExpositionName(d.name);
    AppendFamily(name, d.description, "gauge", out);
    *out += name + " " + FormatValue(v) + "\n";
  }
}

void HostMetrics::renderModuleTables(const ModuleRegistration& module, std::string* out) const {
  for (uint64_t i = 0; i < module.numTables; i++) {
    const TableDefinition& d = module.tables[i];
    if (TakesArguments(d.name)) continue;
    Table t;
    if (m_dispatcher.getTable(d.name, &t) != MetricResult::Success) continue;
    // There is one label string per row, built from the instance columns in column order. It stays
    // empty when the table has no instance columns.
    std::vector<std::string> labels(static_cast<size_t>(t.getNumRows()));
    for (int c = 0; c < t.getNumColumns(); c++) {
      if (!t.getColumn(c).isInstance) continue;
      for (int r = 0; r < t.getNumRows(); r++) {
        const wchar_t* cell = t.getAsString(r, c);
        std::string& l = labels[static_cast<size_t>(r)];
        // For example, an instance column NAME with cell "node" adds name="node". A null cell
        // becomes an empty label value.
        l += (l.empty() ? "" : ",") + ExpositionName(t.getColumn(c).name) + "=\"" +
             Escape(cell != nullptr ? cell : L"", true) + "\"";
      }
    }
    const std::string prefix = "kavori_" + ExpositionName(d.name) + "_";
    for (int c = 0; c < t.getNumColumns(); c++) {
      const Table::Column& column = t.getColumn(c);
      // Instance columns are already used as labels, so only the numeric non-instance columns
      // become sample families.
      if (column.isInstance || !IsNumeric(column.type)) continue;
      std::string family;
      for (int r = 0; r < t.getNumRows(); r++) {
        double v = 0;
        if (!ParseValue(t.getAsString(r, c), &v)) continue;
        const std::string& l = labels[static_cast<size_t>(r)];
        // A row is written without braces when it has no labels. Rows whose cell does not parse
        // are skipped and do not affect the rest of the family.
        family += prefix + ExpositionName(column.name) + (l.empty() ? "" : "{" + l + "}") + " " + FormatValue(v) + "\n";
      }
      // HELP and TYPE lines are written only once at least one row produced a sample, so a column
      // with no values leaves no empty family.
      if (family.empty()) continue;
      // The help text is the table description, then ": ", then the column's display name, falling
      // back to the column name when the display name is empty.
      AppendFamily(
          prefix + ExpositionName(column.name),
          std::wstring(d.description) + L": " + (column.displayName.empty() ? column.name : column.displayName),
          "gauge", out);
      *out += family;
    }
  }
}

std::string HostMetrics::render() const {
  std::string out;
  AppendFamily("kavori_agent_modules_loaded", L"Modules loaded and initialised", "gauge", &out);
  out += "kavori_agent_modules_loaded " + std::to_string(m_loader.modules().size()) + "\n";
  // The steady clock is used so that changes to the wall clock do not move the uptime.
  double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
  AppendFamily("kavori_agent_uptime_seconds", L"Seconds since kvhost started", "gauge", &out);
  out += "kavori_agent_uptime_seconds " + FormatValue(uptime) + "\n";
  for (const LoadedModule& m : m_loader.modules()) {
    renderModuleMetrics(*m.record, &out);
    renderModuleTables(*m.record, &out);
  }
  return out;
}
