// The mapping table of the remote-write benchmarks: 50 mappings, real metric names of the
// benchmark body covering about 10% of its series, interleaved with names that match nothing.
#pragma once

#include <snappy.h>

#include <map>
#include <string>
#include <vector>

#include "bench_data.h"
#include "remote.pb.h"

inline std::string LoadBenchBody() { return ReadBenchData("remote-write-2000.snappy"); }

// "[Prometheus]" lines with the 50 mappings; *covered tells how many series match.
inline std::string BenchMappingLines(const std::string& body, int* covered, int* series) {
  std::string raw;
  snappy::Uncompress(body.data(), body.size(), &raw);
  prometheus::WriteRequest request;
  request.ParseFromString(raw);
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (const auto& s : request.timeseries())
    for (const auto& label : s.labels())
      if (label.name() == "__name__" && counts[label.value()]++ == 0) order.push_back(label.value());
  std::vector<std::string> matching;
  *covered = 0;
  *series = request.timeseries_size();
  for (const std::string& name : order) {
    if (*covered + counts[name] > request.timeseries_size() / 10) continue;
    matching.push_back(name);
    *covered += counts[name];
  }
  std::string text;
  for (int i = 0, m = 0; i < 50; i++) {
    if (i % 3 == 2 && m < static_cast<int>(matching.size()))
      text += "Metric = " + matching[m++] + ":Bench.Mapped:instance,job\n";
    else
      text += "Metric = unused_metric_" + std::to_string(i) + ":Bench.Unused:instance\n";
  }
  return text;
}
