// libFuzzer target, differential: decompressed remote write 2.0 requests through the module's
// in-place reading and through libprotobuf's classes generated from the same schema. Both must
// accept or refuse alike (with the same reason), count the same samples, histograms and
// exemplars and, when accepted, push the same values and log the same lines (the level-9 dump
// included) in the same order; any difference aborts. Seeds are requests of the Python sender
// of the interop test and hand-made ones with every kind of reference fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <google/protobuf/stubs/logging.h>

#include "prometheus_module.h"
#include "write_request_v2_oracle.h"

static void Setup() {
  kvlog_set_stderr(false);
  google::protobuf::SetLogHandler(nullptr);  // invalid UTF-8 would be printed for every input
  Config config;
  // Names of the seeds' series, including a value-label mapping and mappings on labels that
  // quote, so that lookups, quoting and both push kinds run.
  config.loadText(
      "[Prometheus]\n"
      "Metric = up:Target.Up:instance,job\n"
      "Metric = node_cpu_seconds_total:Cpu:cpu,mode\n"
      "Metric = node_load1:Load:instance\n"
      "Metric = node_uname_info:Uname:instance:release,machine\n"
      "Metric = http_requests_total:Http:handler,code\n"
      "Metric = a:A:b,c\n"
      "Metric = b:B:,instance:\n");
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
  // mapping are passed over. The last event of each is the decision with the counts.
  for (int level : {9, 8, 5}) {
    WalkOutcome inPlace = WalkInPlaceV2(bytes, level);
    WalkOutcome decoded = WalkDecodedV2(bytes, level);
    if (inPlace.accepted != decoded.accepted) Report("decision", inPlace, decoded);
    if (inPlace.events != decoded.events) Report("pushes, log lines or counts", inPlace, decoded);
  }
  return 0;
}
