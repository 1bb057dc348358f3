// Lines with very many labels: parsing one line of 200,000 labels, and the series table of a
// metric whose sample carries 10,000 or 20,000 distinct label names (one column each). Both
// grow linearly with the label count; the ratio of the two table sizes shows it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "handlers.h"
#include "prometheus_module.h"
#include "scrape_target.h"

namespace {

std::string WideLine(int labels) {
  std::string line = "wide{";
  for (int i = 0; i < labels; i++) line += "label_" + std::to_string(i) + "=\"v" + std::to_string(i) + "\",";
  line += "} 1\n";
  return line;
}

void BM_ParseOneLineOfLabels(benchmark::State& state) {
  kvlog_set_stderr(false);
  const std::string line = WideLine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto* parsed = ParseExpositionFormat(line.c_str());
    benchmark::DoNotOptimize(parsed->size());
    delete parsed;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseOneLineOfLabels)->Arg(200000)->Unit(benchmark::kMillisecond);

// The table handler on a target named "wide<N>" holding one sample with N label names.
void BM_SeriesTableLabelNames(benchmark::State& state) {
  kvlog_set_stderr(false);
  int labels = static_cast<int>(state.range(0));
  std::wstring name = L"wide" + std::to_wstring(labels);
  if (FindScrapeTarget(name.c_str()) == nullptr) {
    auto* t = new ScrapeTarget();
    wcslcpy(t->name, name.c_str(), 64);
    t->samples = ParseExpositionFormat(WideLine(labels).c_str());
    g_prometheus.targets.add(t);
  }
  std::wstring request = L"Prometheus.SeriesTable(" + name + L",wide)";
  for (auto _ : state) {
    Table table;
    MetricResult r = SeriesTableHandler(request.c_str(), nullptr, &table, nullptr);
    if (r != MetricResult::Success || table.getNumColumns() != labels + 2)
      state.SkipWithError("series table incomplete");
    benchmark::DoNotOptimize(table.getNumRows());
  }
  state.SetItemsProcessed(state.iterations() * labels);
}
BENCHMARK(BM_SeriesTableLabelNames)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
