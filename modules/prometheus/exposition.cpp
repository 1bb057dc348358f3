// A single-pass, line-oriented parser of the exposition format, written for robustness rather
// than validation: comments and type information are skipped, everything after the value
// (timestamp, exemplar) is ignored, and a line that cannot be read is logged and skipped.
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Name characters by byte value: a table lookup keeps the hottest loop of the parser (metric
// and label names) to one load and test per character.
struct NameCharTable {
  bool is[256] = {};
  NameCharTable() {
    for (int c = 0; c < 256; c++)
      is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '.';
  }
};
static const NameCharTable kNameChars;

static inline bool IsNameChar(char c) {
  return kNameChars.is[static_cast<unsigned char>(c)];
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

static inline bool IsResolvedEscape(char c) {
  return c == '"' || c == '\\' || c == 'n';
}

// Copy of a quoted label value with \" \\ and \n resolved; other escapes are kept as written.
// The closing-quote scan already counted the resolved escapes, so the block is exactly the
// size of the result, and a value without them (nearly all of them) is one plain copy.
static char* CopyLabelValue(const char* start, const char* end, size_t resolved) {
  if (resolved == 0)
    return CopyText(start, end);
  char* s = static_cast<char*>(malloc(static_cast<size_t>(end - start) - resolved + 1));
  char* out = s;
  for (const char* p = start; p < end; p++) {
    if (*p == '\\' && p + 1 < end && IsResolvedEscape(p[1])) {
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
    size_t resolved = 0;
    while (p < end && *p != '"') {
      if (*p == '\\') {
        if (p + 1 < end && IsResolvedEscape(p[1]))
          resolved++;
        p += 2;
      } else {
        p++;
      }
    }
    if (p >= end)
      return nullptr;
    sample->labels.add(new SampleLabel(CopyText(name, nameEnd), CopyLabelValue(value, p, resolved)));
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
  // The token is followed by a blank, a carriage return, a line feed or the NUL, none of
  // which can continue a number, so strtod on the text itself stops where it would on a
  // copy. Only a token that starts with other white space (which strtod skips) can lead it
  // past the token; that rare case is converted from a copy.
  char* converted;
  *value = strtod(token, &converted);
  if (converted <= p)
    return converted != token;
  char buffer[64];
  memcpy(buffer, token, len);
  buffer[len] = 0;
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

static void ParseLine(const char* line, const char* end, std::vector<MetricSample*>* samples) {
  const char* p = SkipBlanks(line, end);
  if (p == end || *p == '#')
    return;
  MetricSample* sample = ParseSampleLine(p, end);
  if (sample != nullptr) {
    samples->push_back(sample);
    return;
  }
  char text[121];
  size_t len = static_cast<size_t>(end - p) > 120 ? 120 : static_cast<size_t>(end - p);
  memcpy(text, p, len);
  text[len] = 0;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Cannot parse exposition format line \"%hs\"", text);
}

ObjectArray<MetricSample>* ParseExpositionFormat(const char* text) {
  // Samples are gathered in a doubling vector and handed over once: growing the result
  // array 256 entries at a time would copy it again and again on large scrapes. Its final
  // capacity (the count rounded up to 256) is the one that stepwise growth would give.
  std::vector<MetricSample*> parsed;
  parsed.reserve(256);
  const char* line = text;
  while (*line != 0) {
    const char* eol = line + strcspn(line, "\n");
    const char* end = (eol > line && eol[-1] == '\r') ? eol - 1 : eol;
    ParseLine(line, end, &parsed);
    line = (*eol != 0) ? eol + 1 : eol;
  }
  int capacity = (static_cast<int>(parsed.size()) + 255) / 256 * 256;
  auto* samples = new ObjectArray<MetricSample>(capacity > 0 ? capacity : 256, 256, Ownership::True);
  for (MetricSample* sample : parsed)
    samples->add(sample);
  return samples;
}
