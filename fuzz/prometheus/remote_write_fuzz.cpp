// libFuzzer target: remote-write request bodies as a sender may post them, through
// decompression, decoding, the dump and a small mapping table.
#include <cstddef>
#include <cstdint>

#include "prometheus_module.h"

static void Setup() {
  kvlog_set_stderr(false);
  // The dump runs too, so that every field it reads is exercised.
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 9);
  Config config;
  config.loadText(
      "[Prometheus]\n"
      "Metric = up:Target.Up:instance,job\n"
      "Metric = prometheus_build_info:Build:job:version,revision\n"
      "Metric = [job:rate5m]:Rate:\n"
      "Metric = go_goroutines:Go.Goroutines:instance\n");
  LoadMetricMappings(&config);
  AgentSetPushSink([](const wchar_t*, const wchar_t*, const double*) {});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  HandleWriteRequestBody(reinterpret_cast<const char*>(data), size);
  return 0;
}
