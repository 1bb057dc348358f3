/*
 * Reads exposition text line by line into samples using only strtod and std::string. Each line's
 * end is found with strcspn and a trailing CR is dropped. Blank lines and lines starting with '#'
 * are skipped. Then a name, an optional brace-enclosed label list and a value token are read. A
 * line whose labels or value fail to parse gives no sample, and nothing after the value token is
 * checked.
 */
#include <cstdlib>
#include <cstring>

#include "exposition_reference.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.';
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) p++;
  return p;
}

const char* SkipName(const char* p, const char* end) {
  while (p < end && IsNameChar(*p)) p++;
  return p;
}

std::string Unescape(const char* start, const char* end) {
  std::string s;
  for (const char* p = start; p < end; p++) {
    if (*p == '\\' && p + 1 < end && (p[1] == '"' || p[1] == '\\' || p[1] == 'n')) {
      p++;
      s += (*p == 'n') ? '\n' : *p;
    } else {
      s += *p;
    }
  }
  return s;
}

const char* ParseLabels(const char* p, const char* end, ReferenceSample* sample) {
  while (true) {
    p = SkipBlanks(p, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    const char* name = p;
    p = SkipName(p, end);
    if (p == name) return nullptr;
    std::string labelName(name, p);
    p = SkipBlanks(p, end);
    if (p == end || *p != '=') return nullptr;
    p = SkipBlanks(p + 1, end);
    if (p == end || *p != '"') return nullptr;
    const char* value = ++p;
    while (p < end && *p != '"') p += (*p == '\\') ? 2 : 1;
    // The scan above jumps two bytes at a backslash, so it can land past end; a value with no
    // closing quote refuses the whole line.
    if (p >= end) return nullptr;
    sample->labels.emplace_back(labelName, Unescape(value, p));
    p = SkipBlanks(p + 1, end);
    if (p == end) return nullptr;
    if (*p == ',')
      p++;
    else if (*p != '}')
      return nullptr;
  }
}

bool ParseValue(const char* p, const char* end, double* value) {
  p = SkipBlanks(p, end);
  if (p == end) return false;
  const char* token = p;
  while (p < end && !IsBlank(*p)) p++;
  std::string copy(token, p);
  if (copy.size() > 63) return false;
  char* stop;
  *value = strtod(copy.c_str(), &stop);
  // Any consumed prefix counts, so "1x" gives 1 and is accepted; only a token strtod cannot start
  // on fails.
  return stop != copy.c_str();
}

}  // namespace

std::vector<ReferenceSample> ReferenceParse(const char* text) {
  std::vector<ReferenceSample> samples;
  const char* line = text;
  while (*line != 0) {
    const char* eol = line + strcspn(line, "\n");
    const char* end = (eol > line && eol[-1] == '\r') ? eol - 1 : eol;
    const char* p = SkipBlanks(line, end);
    // Advanced before the checks below so that every continue moves on to the next line.
    line = (*eol != 0) ? eol + 1 : eol;
    if (p == end || *p == '#') continue;
    const char* name = p;
    p = SkipName(p, end);
    if (p == name) continue;
    ReferenceSample sample{std::string(name, p), {}, 0};
    if (p < end && *p == '{') p = ParseLabels(p + 1, end, &sample);
    if (p != nullptr && ParseValue(p, end, &sample.value)) samples.push_back(sample);
  }
  return samples;
}
