// libFuzzer target: exposition text as a scrape target may serve it. Besides surviving any
// input, the parser must give exactly what the plain reading of the rules gives: the same
// samples, names, labels and values (bit for bit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "exposition.h"
#include "exposition_reference.h"
#include "prometheus_module.h"

static bool SameSample(const MetricSample& s, const ReferenceSample& r) {
  if (r.name != s.name() || r.labels.size() != static_cast<size_t>(s.labelCount())) return false;
  for (int i = 0; i < s.labelCount(); i++) {
    if (r.labels[static_cast<size_t>(i)].first != s.label(i).name ||
        r.labels[static_cast<size_t>(i)].second != s.label(i).value)
      return false;
  }
  return memcmp(&r.value, &s.value, sizeof(double)) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (kvlog_set_stderr(false), kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 6), true);
  (void)ready;
  // Parsed by length, as the scraper does, from a block holding exactly the input.
  std::unique_ptr<char[]> exact(new char[size > 0 ? size : 1]);
  if (size > 0) memcpy(exact.get(), data, size);
  std::unique_ptr<SampleSet> samples(ParseExpositionFormat(exact.get(), size));

  std::vector<char> text(data, data + size);
  text.push_back(0);
  std::vector<ReferenceSample> expected = ReferenceParse(text.data());
  if (expected.size() != static_cast<size_t>(samples->size())) abort();
  for (size_t i = 0; i < expected.size(); i++) {
    if (!SameSample(*samples->get(static_cast<int>(i)), expected[i])) abort();
  }
  return 0;
}
