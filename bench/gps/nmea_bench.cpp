// NMEA parsing speed over a multi-constellation receiver log (GN, GP, GL, GA talkers; GGA,
// GSA, GSV, RMC and VTG), in sentences per second. The baseline, run beside it, only frames
// the same bytes and checks their checksums: the ratio is what parsing and applying add.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nmea_internal.h"

namespace {

struct Log {
  std::string text;
  std::vector<std::string> lines;
};

const Log& LoadLog() {
  static Log log = [] {
    Log l;
    std::ifstream in(std::string(KV_BENCH_DATA) + "/multi-gnss.nmea", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    l.text = s.str();
    size_t start = 0;
    while (start < l.text.size()) {
      size_t end = l.text.find('\n', start);
      end = end == std::string::npos ? l.text.size() : end + 1;
      l.lines.push_back(l.text.substr(start, end - start));
      start = end;
    }
    return l;
  }();
  return log;
}

// Line by line, as the module's reader thread feeds it.
void BM_ParseNmeaLines(benchmark::State& state) {
  const Log& log = LoadLog();
  if (log.lines.empty()) {
    state.SkipWithError("multi-gnss.nmea not found");
    return;
  }
  NmeaParser parser{};
  InitNmeaParser(&parser, NMEA_DEFAULT_BUFFER_SIZE);
  NmeaInfo info;
  ResetNmeaInfo(&info);
  int64_t applied = 0;
  for (auto _ : state) {
    for (const std::string& line : log.lines)
      applied += ParseNmea(&parser, line.data(), static_cast<int>(line.size()), &info);
  }
  benchmark::DoNotOptimize(info);
  if (applied != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.lines.size()))
    state.SkipWithError("not every sentence was applied");
  state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(applied), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.text.size()));
  DestroyNmeaParser(&parser);
}

void BM_FrameOnlyLines(benchmark::State& state) {
  const Log& log = LoadLog();
  if (log.lines.empty()) {
    state.SkipWithError("multi-gnss.nmea not found");
    return;
  }
  NmeaParser parser{};
  InitNmeaParser(&parser, NMEA_DEFAULT_BUFFER_SIZE);
  int64_t framed = 0;
  for (auto _ : state) {
    for (const std::string& line : log.lines)
      framed += FrameNmeaOnly(&parser, line.data(), static_cast<int>(line.size()));
  }
  if (framed != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.lines.size()))
    state.SkipWithError("not every sentence was framed");
  state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(framed), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.text.size()));
  DestroyNmeaParser(&parser);
}

// The whole log in one call (internal pieces of the buffer's size).
void BM_ParseNmeaWholeLog(benchmark::State& state) {
  const Log& log = LoadLog();
  NmeaParser parser{};
  InitNmeaParser(&parser, NMEA_DEFAULT_BUFFER_SIZE);
  NmeaInfo info;
  ResetNmeaInfo(&info);
  int64_t applied = 0;
  for (auto _ : state) applied += ParseNmea(&parser, log.text.data(), static_cast<int>(log.text.size()), &info);
  benchmark::DoNotOptimize(info);
  if (applied != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.lines.size()))
    state.SkipWithError("not every sentence was applied");
  state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(applied), benchmark::Counter::kIsRate);
  DestroyNmeaParser(&parser);
}

void BM_FrameOnlyWholeLog(benchmark::State& state) {
  const Log& log = LoadLog();
  NmeaParser parser{};
  InitNmeaParser(&parser, NMEA_DEFAULT_BUFFER_SIZE);
  int64_t framed = 0;
  for (auto _ : state) framed += FrameNmeaOnly(&parser, log.text.data(), static_cast<int>(log.text.size()));
  if (framed != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.lines.size()))
    state.SkipWithError("not every sentence was framed");
  state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(framed), benchmark::Counter::kIsRate);
  DestroyNmeaParser(&parser);
}

}  // namespace

BENCHMARK(BM_FrameOnlyLines);
BENCHMARK(BM_ParseNmeaLines);
BENCHMARK(BM_FrameOnlyWholeLog);
BENCHMARK(BM_ParseNmeaWholeLog);

BENCHMARK_MAIN();
