// Remote-write processing: the whole HandleWriteRequestBody path (decompress, check, walk,
// map, push into a sink that does nothing) against snappy decompression alone and against
// decompression + decoding into libprotobuf's message objects, on the same body in the same run. The body holds 2,000
// series of one sample; 50 mappings are configured and about 10% of the series match one of them.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <string>

#include "prometheus_module.h"
#include "bench_mappings.h"
#include "remote.pb.h"

namespace {

const std::string& Body() {
  static const std::string body = LoadBenchBody();
  return body;
}

void ConfigureMappings() {
  static bool done = false;
  if (done) return;
  done = true;
  int covered = 0, series = 0;
  std::string text = "[Prometheus]\n" + BenchMappingLines(Body(), &covered, &series);
  Config config;
  config.loadText(text.c_str());
  LoadMetricMappings(&config);
  AgentSetPushSink([](const wchar_t*, const wchar_t*, const double*) {});
  fprintf(stderr, "%d mappings, %d of %d series match\n", g_prometheus.mappings.size(), covered, series);
}

// The floor: snappy decompression of the body alone, into a buffer of the announced size.
void BM_DecompressOnly(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    size_t length = 0;
    snappy::GetUncompressedLength(body.data(), body.size(), &length);
    char* buffer = static_cast<char*>(malloc(length + 1));
    bool ok = snappy::RawUncompress(body.data(), body.size(), buffer);
    benchmark::DoNotOptimize(buffer);
    free(buffer);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_DecompressOnly)->Unit(benchmark::kMicrosecond);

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
