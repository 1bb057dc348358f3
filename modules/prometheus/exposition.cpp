// A single-pass, line-oriented parser of the exposition format, written for robustness rather
// than validation: comments and type information are skipped, everything after the value
// (timestamp, exemplar) is ignored, and a line that cannot be read is logged and skipped.
#include <cstdlib>
#include <cstring>

#include "exposition.h"
#include "prometheus.h"

const char* MetricSample::findLabel(const char* labelName) const {
  for (const SampleLabel* l : labels) {
    if (strcmp(l->name, labelName) == 0)
      return l->value;
  }
  return nullptr;
}

static inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

static inline bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.';
}

static const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p))
    p++;
  return p;
}

static const char* SkipName(const char* p, const char* end) {
  while (p < end && IsNameChar(*p))
    p++;
  return p;
}

static char* CopyText(const char* start, const char* end) {
  size_t len = static_cast<size_t>(end - start);
  char* s = static_cast<char*>(malloc(len + 1));
  memcpy(s, start, len);
  s[len] = 0;
  return s;
}

// Copy of a quoted label value with \" \\ and \n resolved; other escapes are kept as written.
static char* CopyLabelValue(const char* start, const char* end) {
  char* s = static_cast<char*>(malloc(static_cast<size_t>(end - start) + 1));
  char* out = s;
  for (const char* p = start; p < end; p++) {
    if (*p == '\\' && p + 1 < end && (p[1] == '"' || p[1] == '\\' || p[1] == 'n')) {
      p++;
      *out++ = (*p == 'n') ? '\n' : *p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
  return s;
}

// Reads the label set after "{"; returns the position after "}" or null for a bad line.
static const char* ParseLabels(const char* p, const char* end, MetricSample* sample) {
  while (true) {
    p = SkipBlanks(p, end);
    if (p == end)
      return nullptr;
    if (*p == '}')
      return p + 1;
    const char* name = p;
    p = SkipName(p, end);
    if (p == name)
      return nullptr;
    const char* nameEnd = p;
    p = SkipBlanks(p, end);
    if (p == end || *p != '=')
      return nullptr;
    p = SkipBlanks(p + 1, end);
    if (p == end || *p != '"')
      return nullptr;
    const char* value = ++p;
    while (p < end && *p != '"')
      p += (*p == '\\') ? 2 : 1;
    if (p >= end)
      return nullptr;
    sample->labels.add(new SampleLabel(CopyText(name, nameEnd), CopyLabelValue(value, p)));
    p = SkipBlanks(p + 1, end);
    if (p == end)
      return nullptr;
    if (*p == ',')
      p++;
    else if (*p != '}')
      return nullptr;
  }
}

// Reads the value token; false for a bad line.
static bool ParseValue(const char* p, const char* end, double* value) {
  p = SkipBlanks(p, end);
  if (p == end)
    return false;
  const char* token = p;
  while (p < end && !IsBlank(*p))
    p++;
  size_t len = static_cast<size_t>(p - token);
  if (len > 63)
    return false;
  char buffer[64];
  memcpy(buffer, token, len);
  buffer[len] = 0;
  char* converted;
  *value = strtod(buffer, &converted);
  return converted != buffer;
}

// One sample line, or null for a bad line.
static MetricSample* ParseSampleLine(const char* p, const char* end) {
  const char* name = p;
  p = SkipName(p, end);
  if (p == name)
    return nullptr;
  auto* sample = new MetricSample(CopyText(name, p));
  if (p < end && *p == '{')
    p = ParseLabels(p + 1, end, sample);
  if (p == nullptr || !ParseValue(p, end, &sample->value)) {
    delete sample;
    return nullptr;
  }
  return sample;
}

static void ParseLine(const char* line, const char* end, ObjectArray<MetricSample>* samples) {
  const char* p = SkipBlanks(line, end);
  if (p == end || *p == '#')
    return;
  MetricSample* sample = ParseSampleLine(p, end);
  if (sample != nullptr) {
    samples->add(sample);
    return;
  }
  char text[121];
  size_t len = static_cast<size_t>(end - p) > 120 ? 120 : static_cast<size_t>(end - p);
  memcpy(text, p, len);
  text[len] = 0;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Cannot parse exposition format line \"%hs\"", text);
}

ObjectArray<MetricSample>* ParseExpositionFormat(const char* text) {
  auto* samples = new ObjectArray<MetricSample>(256, 256, Ownership::True);
  const char* line = text;
  while (*line != 0) {
    const char* eol = line + strcspn(line, "\n");
    const char* end = (eol > line && eol[-1] == '\r') ? eol - 1 : eol;
    ParseLine(line, end, samples);
    line = (*eol != 0) ? eol + 1 : eol;
  }
  return samples;
}
