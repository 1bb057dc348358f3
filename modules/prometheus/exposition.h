// Samples of the Prometheus text exposition format (and OpenMetrics text), as scraped.
#pragma once

#include <kavori.h>

// One label of a sample (also used for label filters of metric requests). Owns both
// strings (malloc'ed UTF-8).
struct SampleLabel {
  char* name;
  char* value;
  SampleLabel(char* n, char* v) : name(n), value(v) {}
  ~SampleLabel() {
    free(name);
    free(value);
  }
  SampleLabel(const SampleLabel&) = delete;
  SampleLabel& operator=(const SampleLabel&) = delete;
};

// One sample line: metric name, labels in line order (duplicates kept) and value.
struct MetricSample {
  char* name;  // malloc'ed UTF-8
  ObjectArray<SampleLabel> labels;
  double value;
  explicit MetricSample(char* n) : name(n), labels(0, 8, Ownership::True), value(0) {}
  ~MetricSample() { free(name); }
  MetricSample(const MetricSample&) = delete;
  MetricSample& operator=(const MetricSample&) = delete;

  // Value of the first label with this name, or null.
  const char* findLabel(const char* labelName) const;
};

// Parses exposition text (UTF-8, ending with a NUL byte; parsing stops at the first NUL) into
// samples in line order. Lines that cannot be read are logged at debug level 6 and skipped.
// Never null; the caller owns the array.
ObjectArray<MetricSample>* ParseExpositionFormat(const char* text);
