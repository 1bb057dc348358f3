// Samples of the Prometheus text exposition format (and OpenMetrics text), as scraped.
//
// One parse gives one SampleSet. Every string and record of it lives in the set's arena and
// goes with the set: the types below are views that never own anything. Consecutive samples
// of one series family share their metric name and, where equal, their label names and
// values, so the parsed form of a page stays smaller than its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "text_arena.h"

// One label of a sample: name and value, UTF-8, escapes resolved.
struct SampleLabel {
  const char* name;
  const char* value;
};

// Metric name and labels (in line order, duplicates kept) of one or more samples; the labels
// follow the header in the arena.
struct SampleSeries {
  const char* name;
  size_t labelCount;
  const SampleLabel* labels() const { return reinterpret_cast<const SampleLabel*>(this + 1); }
};

// One sample line.
struct MetricSample {
  const SampleSeries* series;
  double value;

  const char* name() const { return series->name; }
  int labelCount() const { return static_cast<int>(series->labelCount); }
  const SampleLabel& label(int index) const { return series->labels()[index]; }
  const SampleLabel* labelsBegin() const { return series->labels(); }
  const SampleLabel* labelsEnd() const { return series->labels() + series->labelCount; }
  // Value of the first label with this name, or null.
  const char* findLabel(const char* labelName) const;
};

// The samples of one parse in line order, with the arena that holds them. Samples are kept in
// fixed-size chunks: adding one never moves the others, so the set never holds two copies of
// its sample records while it grows.
class SampleSet {
public:
  SampleSet() = default;
  SampleSet(const SampleSet&) = delete;
  SampleSet& operator=(const SampleSet&) = delete;

  int size() const { return static_cast<int>(m_count); }
  bool isEmpty() const { return m_count == 0; }
  // Null when out of range.
  const MetricSample* get(int index) const;

  class Iterator {
  public:
    Iterator(const SampleSet* set, size_t index) : m_set(set), m_index(index) {}
    const MetricSample& operator*() const { return m_set->at(m_index); }
    const MetricSample* operator->() const { return &m_set->at(m_index); }
    Iterator& operator++() {
      m_index++;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

  private:
    const SampleSet* m_set;
    size_t m_index;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, m_count); }

  // Building (the parser): the arena and the append of a finished sample.
  TextArena& arena() { return m_arena; }
  void add(const SampleSeries* series, double value);
  // Bytes held: arena and sample chunks.
  size_t footprint() const;
  // Lines of the parsed text that could not be read (and were skipped).
  size_t badLines() const { return m_badLines; }
  void countBadLine() { m_badLines++; }

private:
  static constexpr size_t CHUNK_SHIFT = 12;
  static constexpr size_t CHUNK_SIZE = size_t{1} << CHUNK_SHIFT;
  const MetricSample& at(size_t index) const { return m_chunks[index >> CHUNK_SHIFT][index & (CHUNK_SIZE - 1)]; }

  TextArena m_arena;
  std::vector<std::unique_ptr<MetricSample[]>> m_chunks;
  size_t m_count = 0;
  size_t m_badLines = 0;
};

// Parses exposition text (UTF-8) into samples in line order. Parsing stops at the first NUL
// byte or after `length` bytes, whichever comes first; the text needs no terminator. Lines
// that cannot be read are logged at debug level 6 and skipped. Never null; the caller owns
// the set.
SampleSet* ParseExpositionFormat(const char* text, size_t length);
// The same for a NUL-terminated text.
SampleSet* ParseExpositionFormat(const char* text);
