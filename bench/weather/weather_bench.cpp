// parseForecast on a 16-day hourly Open-Meteo document and parseEnsemble on a 40-member
// ensemble of the same length, each beside json_loadb of the same bytes alone: the parse
// floor, so the ratio shows what the providers add on top of jansson.
#include <benchmark/benchmark.h>
#include <jansson.h>

#include <memory>
#include <string>

#include "documents.h"
#include "kavori.h"
#include "providers.h"

namespace {

constexpr int64_t FIRST_HOUR = 1717200000;  // 2024-06-01T00:00:00Z
// 16 days of 24 hours, 384 rows: the generated length and the exact row count both parse
// benchmarks require.
constexpr int HOURS = 16 * 24;

const std::string& ForecastDocument() {
  // The first argument is 900 seconds past FIRST_HOUR while the hourly series starts at
  // FIRST_HOUR; the document is built once and reused.
  static const std::string doc = OpenMeteoForecastDocument(FIRST_HOUR + 900, FIRST_HOUR, HOURS);
  return doc;
}

const std::string& EnsembleDocument() {
  static const std::string doc = OpenMeteoEnsembleDocument(FIRST_HOUR, HOURS, 40);
  return doc;
}

// The floor: load and release only, with the error details never read. doc_bytes records the size
// beside the timings.
void JsonLoadOnly(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    json_error_t error;
    json_t* root = json_loadb(doc.data(), doc.size(), 0, &error);
    benchmark::DoNotOptimize(root);
    json_decref(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

void BM_Forecast_JsonLoadb(benchmark::State& state) { JsonLoadOnly(state, ForecastDocument()); }

void BM_Forecast_ParseForecast(benchmark::State& state) {
  const std::string& doc = ForecastDocument();
  // Constructed outside the loop, so only parsing is timed.
  OpenMeteoProvider provider("", "icon_seamless");
  for (auto _ : state) {
    ForecastPoint* current;
    StructArray<ForecastPoint>* hourly;
    // Asks for 16 days and requires exactly HOURS hourly rows. current is released with free and
    // hourly with delete.
    bool ok = provider.parseForecast(doc.c_str(), doc.size(), 16, &current, &hourly);
    if (!ok || hourly == nullptr || hourly->size() != HOURS) state.SkipWithError("forecast did not parse");
    free(current);
    delete hourly;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

void BM_Ensemble_JsonLoadb(benchmark::State& state) { JsonLoadOnly(state, EnsembleDocument()); }

void BM_Ensemble_ParseEnsemble(benchmark::State& state) {
  const std::string& doc = EnsembleDocument();
  OpenMeteoProvider provider("", "icon_seamless");
  for (auto _ : state) {
    // unique_ptr releases the points at the end of each iteration, so freeing is timed too.
    std::unique_ptr<StructArray<EnsemblePoint>> points(provider.parseEnsemble(doc.c_str(), doc.size()));
    if (points == nullptr || points->size() != HOURS) state.SkipWithError("ensemble did not parse");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

}  // namespace

BENCHMARK(BM_Forecast_JsonLoadb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Forecast_ParseForecast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ensemble_JsonLoadb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ensemble_ParseEnsemble)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
