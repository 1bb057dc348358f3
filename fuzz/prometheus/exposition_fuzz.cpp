// libFuzzer target: exposition text as a scrape target may serve it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "exposition.h"
#include "prometheus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (kvlog_set_stderr(false), kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 6), true);
  (void)ready;
  std::vector<char> text(data, data + size);
  text.push_back(0);  // the scraper terminates the body the same way
  std::unique_ptr<ObjectArray<MetricSample>> samples(ParseExpositionFormat(text.data()));
  for (const MetricSample* s : *samples)
    s->findLabel("job");
  return 0;
}
