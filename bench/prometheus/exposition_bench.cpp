// Scraping: ParseExpositionFormat on a realistic 1 MB exposition text against a baseline that
// only splits the same text into lines and converts each value with strtod, in the same run;
// and the cost of one Prometheus.Value request with three label filters on a target holding
// 50,000 samples.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_data.h"
#include "handlers.h"
#include "prometheus_module.h"
#include "scrape_target.h"

namespace {

const std::string& BigText() {
  static const std::string text = ReadBenchData("big.prom");
  return text;
}

// The least a parser must do: find every line, skip comments, and convert the value.
int SplitAndConvert(const char* text) {
  int samples = 0;
  for (const char* line = text; *line != 0;) {
    const char* eol = line + strcspn(line, "\n");
    if (*line != '#' && eol > line) {
      const char* close = static_cast<const char*>(memchr(line, '}', static_cast<size_t>(eol - line)));
      const char* value = static_cast<const char*>(
          memchr(close != nullptr ? close : line, ' ', static_cast<size_t>(eol - (close != nullptr ? close : line))));
      if (value != nullptr) {
        benchmark::DoNotOptimize(strtod(value + 1, nullptr));
        samples++;
      }
    }
    line = (*eol != 0) ? eol + 1 : eol;
  }
  return samples;
}

void BM_SplitAndStrtodBaseline(benchmark::State& state) {
  const std::string& text = BigText();
  int samples = 0;
  for (auto _ : state) samples = SplitAndConvert(text.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_SplitAndStrtodBaseline)->Unit(benchmark::kMillisecond);

void BM_ParseExpositionFormat(benchmark::State& state) {
  kvlog_set_stderr(false);
  const std::string& text = BigText();
  int samples = 0;
  size_t parsedBytes = 0;
  for (auto _ : state) {
    std::unique_ptr<SampleSet> parsed(ParseExpositionFormat(text.c_str()));
    samples = parsed->size();
    parsedBytes = parsed->footprint();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * samples);
  // Memory of the parsed form per byte of text (the arena and the sample chunks).
  state.counters["parsed/text"] = static_cast<double>(parsedBytes) / static_cast<double>(text.size());
}
BENCHMARK(BM_ParseExpositionFormat)->Unit(benchmark::kMillisecond);

// 50,000 samples of one metric with three labels; the request asks for one near the end.
void BM_ValueWithThreeFilters(benchmark::State& state) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    std::string text;
    for (int i = 0; i < 50000; i++)
      text += "http_requests_total{instance=\"host" + std::to_string(i % 500) + ":9100\",job=\"job" +
              std::to_string(i / 500) + "\",code=\"" + std::to_string(200 + i % 7) + "\"} " + std::to_string(i) + "\n";
    auto* t = new ScrapeTarget();
    wcslcpy(t->name, L"node", 64);
    t->samples = ParseExpositionFormat(text.c_str());
    g_prometheus.targets.add(t);
  }
  wchar_t value[MAX_RESULT_LENGTH];
  for (auto _ : state) {
    MetricResult r =
        ValueHandler(L"Prometheus.Value(node,http_requests_total,instance=host498:9100,job=job99,code=204)", nullptr,
                     value, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ValueWithThreeFilters)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
