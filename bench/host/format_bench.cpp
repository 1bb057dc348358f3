// Cost of the host's wide-format handling (logging and handler outputs go through it)
// against the C library's swprintf on the equivalent, already translated format as baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "kv_strings.h"

namespace {

const wchar_t* kFormat = L"Loaded scrape target %s (URL=%hs) status %03ld after %I64u ms, value %1.*f";

void BM_Baseline_Swprintf(benchmark::State& state) {
  std::wstring translated = TranslateFormat(kFormat);
  wchar_t buffer[256];
  for (auto _ : state) {
    int n = swprintf(buffer, 256, translated.c_str(), L"node", "http://127.0.0.1:9100/metrics", 200L,
                     static_cast<unsigned long long>(1234567), 6, 21.75);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Baseline_Swprintf);

void BM_KvSnwprintf(benchmark::State& state) {
  wchar_t buffer[256];
  for (auto _ : state) {
    int n = kv_snwprintf(buffer, 256, kFormat, L"node", "http://127.0.0.1:9100/metrics", 200L,
                         static_cast<uint64_t>(1234567), 6, 21.75);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_KvSnwprintf);

void BM_KvFormatPlainText(benchmark::State& state) {
  for (auto _ : state) {
    std::wstring s = kv_format(L"Receiver started without conversions in this message text");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_KvFormatPlainText);

}  // namespace

BENCHMARK_MAIN();
