// The remote-write walk on series of many samples: the whole HandleWriteRequestBody path
// (decompress, check, walk, map, push into a sink that does nothing) with the mapping
// up:Target.Up:instance,job. The baseline is 20,000 samples spread over 1,000 series of 20, labels
// first; beside it the same 20,000 samples in one series whose job label is missing, and in one
// series whose labels come after its samples. Their times per request relative to the baseline
// are printed at the end: a walk whose lookups rescan the series grows with the square of its
// size there. Last, 1,000,000 samples in one series, for its time per request.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "prometheus_module.h"

namespace {

std::string Varint(uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}
std::string Len(uint32_t number, const std::string& contents) {
  return Varint((number << 3) | 2) + Varint(contents.size()) + contents;
}
std::string Label(const std::string& name, const std::string& value) { return Len(1, Len(1, name) + Len(2, value)); }
std::string Samples(int count, int first) {
  std::string out;
  for (int i = 0; i < count; i++) {
    double value = first + i;
    std::string sample = Varint((1 << 3) | 1);
    sample.append(reinterpret_cast<const char*>(&value), 8);
    sample += Varint((2 << 3) | 0) + Varint(1700000000000ULL + 15000ULL * static_cast<uint64_t>(first + i));
    out += Len(2, sample);
  }
  return out;
}

std::string Body(const std::string& request) {
  std::string body;
  snappy::Compress(request.data(), request.size(), &body);
  return body;
}

const std::string kLabels = Label("__name__", "up") + Label("instance", "host1:9100");
const std::string kJob = Label("job", "node");

std::string Spread(int series, int perSeries) {
  std::string request;
  for (int s = 0; s < series; s++) request += Len(1, kLabels + kJob + Samples(perSeries, s * perSeries));
  return Body(request);
}

void Configure() {
  static bool done = false;
  if (done) return;
  done = true;
  Config config;
  config.loadText("[Prometheus]\nMetric = up:Target.Up:instance,job\n");
  LoadMetricMappings(&config);
  AgentSetPushSink([](const wchar_t*, const wchar_t*, const double*) {});
}

void Run(benchmark::State& state, const std::string& body, int samples) {
  Configure();
  for (auto _ : state) {
    bool ok = HandleWriteRequestBody(body.data(), body.size());
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * samples);
}

void BM_SpreadOver1000Series(benchmark::State& state) {
  static const std::string body = Spread(1000, 20);
  Run(state, body, 20000);
}
BENCHMARK(BM_SpreadOver1000Series)->Unit(benchmark::kMillisecond);

void BM_OneSeriesMissingLabel(benchmark::State& state) {
  static const std::string body = Body(Len(1, kLabels + Samples(20000, 0)));
  Run(state, body, 20000);
}
BENCHMARK(BM_OneSeriesMissingLabel)->Unit(benchmark::kMillisecond);

void BM_OneSeriesLabelsLast(benchmark::State& state) {
  static const std::string body = Body(Len(1, Samples(20000, 0) + kLabels + kJob));
  Run(state, body, 20000);
}
BENCHMARK(BM_OneSeriesLabelsLast)->Unit(benchmark::kMillisecond);

void BM_OneSeriesMillionSamples(benchmark::State& state) {
  static const std::string body = Body(Len(1, kLabels + kJob + Samples(1000000, 0)));
  Run(state, body, 1000000);
}
BENCHMARK(BM_OneSeriesMillionSamples)->Unit(benchmark::kMillisecond);

// Console output, then the time per request of each one-series body relative to the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      m_times[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("one series, job missing / spread", "BM_OneSeriesMissingLabel");
    ratio("one series, labels last / spread", "BM_OneSeriesLabelsLast");
  }

private:
  void ratio(const char* label, const std::string& subject) const {
    auto x = m_times.find(subject), y = m_times.find("BM_SpreadOver1000Series");
    if (x == m_times.end() || y == m_times.end() || y->second <= 0) return;
    printf("%-36s %8.2f\n", label, x->second / y->second);
  }
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
