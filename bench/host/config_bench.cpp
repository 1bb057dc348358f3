// Reading the configuration: a file of N keys in one section, N sections, and N scrape-target
// sub-sections of four keys each, loaded and then looked up key by key as the modules do. The
// baseline is the bare pass over the same text (split into lines, each converted to wide
// text), which any reader must make. Each shape runs at several sizes and Google Benchmark
// fits the growth: a linear reader shows "O(N)" and the same ratio to the baseline at every size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "kv_config.h"
#include "kv_strings.h"

namespace {

enum class Shape { KeysInOneSection, Sections, TargetSubEntries };

std::string MakeText(Shape shape, int n) {
  std::string text;
  switch (shape) {
    case Shape::KeysInOneSection:
      text += "[Module]\n";
      for (int i = 0; i < n; i++) text += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
      break;
    case Shape::Sections:
      for (int i = 0; i < n; i++) text += "[Section" + std::to_string(i) + "]\nKey = " + std::to_string(i) + "\n";
      break;
    case Shape::TargetSubEntries:
      text += "[Prometheus]\nEnableReceiver = no\n";
      for (int i = 0; i < n; i++) {
        std::string s = std::to_string(i);
        text += "\n[Prometheus/Targets/t" + s + "]\nURL = http://127.0.0.1:9100/t/" + s +
                "\nScrapeInterval = 10\nTimeout = 10\nVerifyHost = no\n";
      }
      break;
  }
  return text;
}

// Every key of the text looked up as its reader would; returns a checksum of what was found.
size_t LookUpAll(const Config& config, Shape shape, int n) {
  size_t found = 0;
  switch (shape) {
    case Shape::KeysInOneSection:
      for (int i = 0; i < n; i++)
        found += config.getValue((L"/Module/Key" + std::to_wstring(i)).c_str()) != nullptr ? 1 : 0;
      break;
    case Shape::Sections:
      for (int i = 0; i < n; i++)
        found += config.getValueAsUInt((L"/Section" + std::to_wstring(i) + L"/Key").c_str(), 0) == static_cast<uint32_t>(i)
                     ? 1
                     : 0;
      break;
    case Shape::TargetSubEntries: {
      ObjectArray<ConfigEntry>* targets = config.getSubEntries(L"/Prometheus/Targets", L"*");
      for (ConfigEntry* t : *targets) {
        found += t->getSubEntryValue(L"URL") != nullptr ? 1 : 0;
        found += t->getSubEntryValueAsUInt(L"ScrapeInterval", 0, 60) == 10 ? 1 : 0;
        found += t->getSubEntryValueAsUInt(L"Timeout", 0, 10) == 10 ? 1 : 0;
        found += t->getSubEntryValueAsBoolean(L"VerifyHost", 0, true) ? 0 : 1;
        found += t->getSubEntryValue(L"Login") == nullptr ? 1 : 0;
      }
      delete targets;
      break;
    }
  }
  return found;
}

void BM_Baseline_LinesToWide(benchmark::State& state, Shape shape) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = MakeText(shape, n);
  for (auto _ : state) {
    size_t chars = 0;
    for (const char* p = text.c_str(); *p != 0;) {
      const char* nl = strchr(p, '\n');
      size_t len = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
      std::string line(p, len);
      chars += String(line.c_str(), "utf-8").length();
      if (nl == nullptr) break;
      p = nl + 1;
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetComplexityN(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ConfigReadAndLookUp(benchmark::State& state, Shape shape) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = MakeText(shape, n);
  for (auto _ : state) {
    Config config;
    if (!config.loadText(text.c_str())) {
      state.SkipWithError("the text did not load");
      break;
    }
    benchmark::DoNotOptimize(LookUpAll(config, shape, n));
  }
  state.SetComplexityN(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

#define CONFIG_BENCH(fn, shape)                                                  \
  BENCHMARK_CAPTURE(fn, shape, Shape::shape)->RangeMultiplier(4)->Range(400, 12800) \
      ->Unit(benchmark::kMillisecond)->Complexity()

CONFIG_BENCH(BM_Baseline_LinesToWide, KeysInOneSection);
CONFIG_BENCH(BM_ConfigReadAndLookUp, KeysInOneSection);
CONFIG_BENCH(BM_Baseline_LinesToWide, Sections);
CONFIG_BENCH(BM_ConfigReadAndLookUp, Sections);
CONFIG_BENCH(BM_Baseline_LinesToWide, TargetSubEntries);
CONFIG_BENCH(BM_ConfigReadAndLookUp, TargetSubEntries);

}  // namespace

BENCHMARK_MAIN();
