// NMEA parsing speed over a multi-constellation receiver log (GN, GP, GL, GA talkers; GGA,
// GSA, GSV, RMC and VTG), in sentences per second. The baseline, run beside it, only frames
// the same bytes and checks their checksums: the ratio is what parsing and applying add.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_data.h"
#include "nmea_internal.h"

namespace {

struct Log {
  std::string text;
  std::vector<std::string> lines;
};

const Log& LoadLog() {
  static Log log = [] {
    Log l;
    l.text = ReadBenchData("multi-gnss.nmea");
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

// Runs `pass` (one pass over the log, returning the sentences it counted) and reports
// sentences per second; every sentence of the log must have been counted.
template <typename Pass>
void RunOverLog(benchmark::State& state, Pass pass, const char* what) {
  const Log& log = LoadLog();
  if (log.lines.empty()) {
    state.SkipWithError("multi-gnss.nmea not found");
    return;
  }
  int64_t counted = 0;
  for (auto _ : state) counted += pass(log);
  if (counted != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.lines.size()))
    state.SkipWithError(what);
  state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.text.size()));
}

// A parser and its state for one benchmark.
struct Parsing {
  NmeaParser parser{};
  NmeaInfo info;
  Parsing() {
    InitNmeaParser(&parser, NMEA_DEFAULT_BUFFER_SIZE);
    ResetNmeaInfo(&info);
  }
  ~Parsing() {
    benchmark::DoNotOptimize(info);
    DestroyNmeaParser(&parser);
  }
};

// Line by line, as the module's reader thread feeds it.
void BM_ParseNmeaLines(benchmark::State& state) {
  Parsing p;
  RunOverLog(
      state,
      [&p](const Log& log) {
        int64_t n = 0;
        for (const std::string& line : log.lines)
          n += ParseNmea(&p.parser, line.data(), static_cast<int>(line.size()), &p.info);
        return n;
      },
      "not every sentence was applied");
}

void BM_FrameOnlyLines(benchmark::State& state) {
  Parsing p;
  RunOverLog(
      state,
      [&p](const Log& log) {
        int64_t n = 0;
        for (const std::string& line : log.lines)
          n += FrameNmeaOnly(&p.parser, line.data(), static_cast<int>(line.size()));
        return n;
      },
      "not every sentence was framed");
}

// The whole log in one call (internal pieces of the buffer's size).
void BM_ParseNmeaWholeLog(benchmark::State& state) {
  Parsing p;
  RunOverLog(
      state,
      [&p](const Log& log) {
        return ParseNmea(&p.parser, log.text.data(), static_cast<int>(log.text.size()), &p.info);
      },
      "not every sentence was applied");
}

void BM_FrameOnlyWholeLog(benchmark::State& state) {
  Parsing p;
  RunOverLog(
      state,
      [&p](const Log& log) { return FrameNmeaOnly(&p.parser, log.text.data(), static_cast<int>(log.text.size())); },
      "not every sentence was framed");
}

}  // namespace

BENCHMARK(BM_FrameOnlyLines);
BENCHMARK(BM_ParseNmeaLines);
BENCHMARK(BM_FrameOnlyWholeLog);
BENCHMARK(BM_ParseNmeaWholeLog);

BENCHMARK_MAIN();
