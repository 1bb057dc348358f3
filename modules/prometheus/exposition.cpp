// A single-pass, line-oriented parser of the exposition format, written for robustness rather
// than validation: comments and type information are skipped, everything after the value
// (timestamp, exemplar) is ignored, and a line that cannot be read is logged and skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <kv_numbers.h>

#include "exposition.h"
#include "prometheus_module.h"

const char* MetricSample::findLabel(const char* labelName) const {
  for (const SampleLabel* l = labelsBegin(); l != labelsEnd(); l++) {
    if (strcmp(l->name, labelName) == 0) return l->value;
  }
  return nullptr;
}

const MetricSample* SampleSet::get(int index) const {
  return (index >= 0 && static_cast<size_t>(index) < m_count) ? &at(static_cast<size_t>(index)) : nullptr;
}

void SampleSet::add(const SampleSeries* series, double value) {
  if ((m_count & (CHUNK_SIZE - 1)) == 0) m_chunks.emplace_back(new MetricSample[CHUNK_SIZE]);
  MetricSample& sample = m_chunks.back()[m_count & (CHUNK_SIZE - 1)];
  sample.series = series;
  sample.value = value;
  m_count++;
}

size_t SampleSet::footprint() const {
  return m_arena.footprint() + m_chunks.size() * CHUNK_SIZE * sizeof(MetricSample);
}

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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
const NameCharTable kNameChars;

inline bool IsNameChar(char c) { return kNameChars.is[static_cast<unsigned char>(c)]; }

inline const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) p++;
  return p;
}

inline const char* SkipName(const char* p, const char* end) {
  while (p < end && IsNameChar(*p)) p++;
  return p;
}

inline bool IsResolvedEscape(char c) { return c == '"' || c == '\\' || c == 'n'; }

// First double quote or backslash in [p, end), or the first position at or past `end`. Eight
// bytes at a time: a label value is usually found in one or two steps instead of one per byte.
inline const char* FindQuoteOrBackslash(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t word;
    memcpy(&word, p, sizeof(word));
    uint64_t quotes = word ^ (kOnes * '"');
    uint64_t backslashes = word ^ (kOnes * '\\');
    // A zero byte marks a match; the lowest marked byte is always a true one.
    uint64_t found = ((quotes - kOnes) & ~quotes & kHighs) | ((backslashes - kOnes) & ~backslashes & kHighs);
    if (found != 0) return p + (__builtin_ctzll(found) >> 3);
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\') p++;
  return p;
}

// The position after a name at `p` that is exactly `known` (`length` bytes), or null. The
// name read there is the longest run of name characters, so the text must not go on with one.
inline const char* MatchName(const char* p, const char* end, const char* known, size_t length) {
  if (static_cast<size_t>(end - p) < length || memcmp(p, known, length) != 0) return nullptr;
  const char* after = p + length;
  return (after < end && IsNameChar(*after)) ? nullptr : after;
}

// Lengths of a label's name and (resolved) value.
struct LabelLengths {
  size_t name;
  size_t value;
};

// The parse of one text: the set being filled, the labels of the line being read, and the
// series of the previous sample, whose strings a new line reuses where they are equal (with
// their lengths, so that a comparison is one memcmp).
class ExpositionParser {
public:
  explicit ExpositionParser(SampleSet* set) : m_set(set), m_arena(set->arena()) {}
  void parseText(const char* text, const char* end);

private:
  void parseLine(const char* line, const char* end);
  bool parseSampleLine(const char* p, const char* end);
  const char* parseLabels(const char* p, const char* end);
  const char* readLabelName(const char* p, const char* end, const char** name);
  const char* internLabelValue(const char* start, const char* end, size_t resolved);
  const SampleSeries* storeSeries(const char* name);
  const SampleLabel* previousLabel() const;

  SampleSet* m_set;
  TextArena& m_arena;
  // Labels of the current line: the first m_labelCount entries. Fields are written one by
  // one (a pushed temporary costs a store-forwarding stall per label).
  std::vector<SampleLabel> m_labels = std::vector<SampleLabel>(16);
  std::vector<LabelLengths> m_lengths = std::vector<LabelLengths>(16);
  size_t m_labelCount = 0;
  const SampleSeries* m_previous = nullptr;
  size_t m_previousNameLength = 0;
  std::vector<LabelLengths> m_previousLengths = std::vector<LabelLengths>(16);
};

const SampleLabel* ExpositionParser::previousLabel() const {
  size_t index = m_labelCount;
  return (m_previous != nullptr && index < m_previous->labelCount) ? &m_previous->labels()[index] : nullptr;
}

// Reads the label name at `p` into `name` (the previous sample's where equal); returns the
// position after it, or null when there is no name.
const char* ExpositionParser::readLabelName(const char* p, const char* end, const char** name) {
  const SampleLabel* previous = previousLabel();
  size_t index = m_labelCount;
  if (previous != nullptr) {
    const char* after = MatchName(p, end, previous->name, m_previousLengths[index].name);
    if (after != nullptr) {
      *name = previous->name;
      m_lengths[index].name = m_previousLengths[index].name;
      return after;
    }
  }
  const char* start = p;
  p = SkipName(p, end);
  if (p == start) return nullptr;
  *name = m_arena.copyText(start, static_cast<size_t>(p - start));
  m_lengths[index].name = static_cast<size_t>(p - start);
  return p;
}

// The value between the quotes with \" \\ and \n resolved; other escapes are kept as written.
// The closing-quote scan already counted the resolved escapes, so the copy is exactly the size
// of the result, and a value without them (nearly all of them) is one plain copy.
const char* ExpositionParser::internLabelValue(const char* start, const char* end, size_t resolved) {
  size_t length = static_cast<size_t>(end - start);
  m_lengths[m_labelCount].value = length - resolved;
  if (resolved == 0) {
    const SampleLabel* previous = previousLabel();
    if (previous != nullptr && m_previousLengths[m_labelCount].value == length &&
        memcmp(previous->value, start, length) == 0)
      return previous->value;
    return m_arena.copyText(start, length);
  }
  char* s = m_arena.allocateText(length - resolved);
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
const char* ExpositionParser::parseLabels(const char* p, const char* end) {
  while (true) {
    p = SkipBlanks(p, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (m_labelCount == m_labels.size()) {
      m_labels.resize(m_labels.size() * 2);
      m_lengths.resize(m_labels.size());
    }
    const char* labelName;
    p = readLabelName(p, end, &labelName);
    if (p == nullptr) return nullptr;
    p = SkipBlanks(p, end);
    if (p == end || *p != '=') return nullptr;
    p = SkipBlanks(p + 1, end);
    if (p == end || *p != '"') return nullptr;
    const char* value = ++p;
    size_t resolved = 0;
    while (true) {
      p = FindQuoteOrBackslash(p, end);
      if (p >= end) return nullptr;
      if (*p == '"') break;
      // A backslash takes the next character along, whatever it is.
      if (p + 1 < end && IsResolvedEscape(p[1])) resolved++;
      p += 2;
    }
    const char* labelValue = internLabelValue(value, p, resolved);
    m_labels[m_labelCount].name = labelName;
    m_labels[m_labelCount].value = labelValue;
    m_labelCount++;
    p = SkipBlanks(p + 1, end);
    if (p == end) return nullptr;
    if (*p == ',')
      p++;
    else if (*p != '}')
      return nullptr;
  }
}

// Reads the value token; false for a bad line. The token is converted as strtod converts it,
// without a copy for plain decimal numbers.
bool ParseValue(const char* p, const char* end, double* value) {
  p = SkipBlanks(p, end);
  if (p == end) return false;
  const char* token = p;
  while (p < end && !IsBlank(*p)) p++;
  if (p - token > 63) return false;
  return ConvertDouble(token, p, value);
}

const SampleSeries* ExpositionParser::storeSeries(const char* name) {
  // A line without labels whose name repeats the previous one's shares its series.
  if (m_labelCount == 0 && m_previous != nullptr && m_previous->name == name && m_previous->labelCount == 0)
    return m_previous;
  size_t labelBytes = m_labelCount * sizeof(SampleLabel);
  auto* series = static_cast<SampleSeries*>(m_arena.allocate(sizeof(SampleSeries) + labelBytes));
  series->name = name;
  series->labelCount = m_labelCount;
  if (labelBytes > 0) memcpy(const_cast<SampleLabel*>(series->labels()), m_labels.data(), labelBytes);
  return series;
}

// One sample line; false for a bad line (whatever it put in the arena is given back).
bool ExpositionParser::parseSampleLine(const char* p, const char* end) {
  TextArena::Mark mark = m_arena.mark();
  const char* name;
  size_t nameLength;
  const char* after = m_previous != nullptr ? MatchName(p, end, m_previous->name, m_previousNameLength) : nullptr;
  if (after != nullptr) {
    name = m_previous->name;
    nameLength = m_previousNameLength;
    p = after;
  } else {
    const char* nameStart = p;
    p = SkipName(p, end);
    if (p == nameStart) return false;
    nameLength = static_cast<size_t>(p - nameStart);
    name = m_arena.copyText(nameStart, nameLength);
  }
  m_labelCount = 0;
  if (p < end && *p == '{') p = parseLabels(p + 1, end);
  double value = 0;
  if (p == nullptr || !ParseValue(p, end, &value)) {
    m_arena.release(mark);
    return false;
  }
  const SampleSeries* series = storeSeries(name);
  if (series != m_previous) {
    m_previous = series;
    m_previousNameLength = nameLength;
    m_previousLengths.swap(m_lengths);
    m_lengths.resize(m_labels.size());
  }
  m_set->add(series, value);
  return true;
}

void ExpositionParser::parseLine(const char* line, const char* end) {
  const char* p = SkipBlanks(line, end);
  if (p == end || *p == '#') return;
  if (parseSampleLine(p, end)) return;
  m_set->countBadLine();
  char text[121];
  size_t len = static_cast<size_t>(end - p) > 120 ? 120 : static_cast<size_t>(end - p);
  memcpy(text, p, len);
  text[len] = 0;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Cannot parse exposition format line \"%hs\"", text);
}

void ExpositionParser::parseText(const char* line, const char* end) {
  while (line < end) {
    const char* eol = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    if (eol == nullptr) eol = end;
    const char* lineEnd = (eol > line && eol[-1] == '\r') ? eol - 1 : eol;
    parseLine(line, lineEnd);
    line = eol + 1;
  }
}

}  // namespace

SampleSet* ParseExpositionFormat(const char* text, size_t length) {
  const char* nul = static_cast<const char*>(memchr(text, 0, length));
  auto* set = new SampleSet();
  ExpositionParser(set).parseText(text, nul != nullptr ? nul : text + length);
  return set;
}

SampleSet* ParseExpositionFormat(const char* text) { return ParseExpositionFormat(text, strlen(text)); }
