// Remote-write processing: the whole HandleWriteRequestBody path (decompress, decode, walk,
// map, push into a sink that does nothing) against the bare snappy decompression + protobuf
// decode of the same body, in the same run. The body holds 2,000 series of one sample; 50
// mappings are configured and about 10% of the series match one of them.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "prometheus.h"
#include "remote.pb.h"

namespace {

std::string LoadBody() {
  std::ifstream in(KV_BENCH_DATA "/remote-write-2000.snappy", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string& Body() {
  static const std::string body = LoadBody();
  return body;
}

prometheus::WriteRequest Decode(const std::string& body) {
  std::string raw;
  snappy::Uncompress(body.data(), body.size(), &raw);
  prometheus::WriteRequest request;
  request.ParseFromString(raw);
  return request;
}

// 50 mappings: real metric names covering about 10% of the series, interleaved with names
// that match nothing.
void ConfigureMappings() {
  static bool done = false;
  if (done)
    return;
  done = true;
  prometheus::WriteRequest request = Decode(Body());
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (const auto& series : request.timeseries())
    for (const auto& label : series.labels())
      if (label.name() == "__name__" && counts[label.value()]++ == 0)
        order.push_back(label.value());
  std::vector<std::string> matching;
  int covered = 0;
  for (const std::string& name : order) {
    if (covered + counts[name] > request.timeseries_size() / 10)
      continue;
    matching.push_back(name);
    covered += counts[name];
  }
  std::string text = "[Prometheus]\n";
  for (int i = 0, m = 0; i < 50; i++) {
    if (i % 3 == 2 && m < static_cast<int>(matching.size()))
      text += "Metric = " + matching[m++] + ":Bench.Mapped:instance,job\n";
    else
      text += "Metric = unused_metric_" + std::to_string(i) + ":Bench.Unused:instance\n";
  }
  Config config;
  config.loadText(text.c_str());
  LoadMetricMappings(&config);
  AgentSetPushSink([](const wchar_t*, const wchar_t*, const double*) {});
  fprintf(stderr, "%d mappings, %d of %d series match\n", g_mappings.size(), covered, request.timeseries_size());
}

void BM_BareDecode(benchmark::State& state) {
  const std::string& body = Body();
  int samples = 0;
  for (auto _ : state) {
    size_t length = 0;
    snappy::GetUncompressedLength(body.data(), body.size(), &length);
    char* buffer = static_cast<char*>(malloc(length + 1));
    snappy::RawUncompress(body.data(), body.size(), buffer);
    prometheus::WriteRequest request;
    bool ok = request.ParseFromArray(buffer, static_cast<int>(length));
    free(buffer);
    benchmark::DoNotOptimize(ok);
    samples = request.timeseries_size();
  }
  state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMicrosecond);

void BM_HandleWriteRequestBody(benchmark::State& state) {
  ConfigureMappings();
  const std::string& body = Body();
  for (auto _ : state) {
    bool ok = HandleWriteRequestBody(body.data(), body.size());
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_HandleWriteRequestBody)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
