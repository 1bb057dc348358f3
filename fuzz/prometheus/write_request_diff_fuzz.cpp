// libFuzzer target, differential: decoded remote-write request bytes (after decompression)
// through the module's in-place reading and through libprotobuf's generated classes. Both must
// accept or refuse alike and, when accepted, push the same values and log the same lines (the
// level-9 dump included) in the same order; any difference aborts. Seeds are bodies a real
// Prometheus server sent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include <google/protobuf/stubs/logging.h>

#include "prometheus_module.h"
#include "write_request_oracle.h"

static void Setup() {
  kvlog_set_stderr(false);
  google::protobuf::SetLogHandler(nullptr);  // invalid UTF-8 would be printed for every input
  Config config;
  // Names of the seeds' series, including one with no mapping and a value-label mapping, so
  // that lookups, quoting and both push kinds run.
  config.loadText(
      "[Prometheus]\n"
      "Metric = up:Target.Up:instance,job\n"
      "Metric = prometheus_build_info:Build:job:version,revision\n"
      "Metric = go_goroutines:Go.Goroutines:instance\n"
      "Metric = prometheus_http_requests_total:Http:handler,code,instance\n"
      "Metric = scrape_duration_seconds:Scrape:__name__,job\n"
      "Metric = a:A:b,c\n"
      "Metric = b:B:,instance:\n");  // an empty label name, and an empty value label part
  LoadMetricMappings(&config);
}

static void Report(const char* what, const WalkOutcome& inPlace, const WalkOutcome& decoded) {
  fprintf(stderr, "difference: %s (in place %d, decoded %d; %zu vs %zu events)\n", what, inPlace.accepted,
          decoded.accepted, inPlace.events.size(), decoded.events.size());
  size_t n = std::min(inPlace.events.size(), decoded.events.size());
  for (size_t i = 0; i < n; i++)
    if (inPlace.events[i] != decoded.events[i]) {
      fprintf(stderr, "first at %zu: %ls | %ls\n", i, inPlace.events[i].c_str(), decoded.events[i].c_str());
      break;
    }
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // At level 9 the dump runs too; at 8 every series is logged; below 6 series without a
  // mapping are passed over.
  for (int level : {9, 8, 5}) {
    WalkOutcome inPlace = WalkInPlace(bytes, level);
    WalkOutcome decoded = WalkDecoded(bytes, level);
    if (inPlace.accepted != decoded.accepted) Report("decision", inPlace, decoded);
    if (inPlace.events != decoded.events) Report("pushes or log lines", inPlace, decoded);
  }
  return 0;
}
