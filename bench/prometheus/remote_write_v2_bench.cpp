// Remote write 2.0 beside 1.0 on the same content: the shared benchmark body (2,000 series of
// one sample, about 10 labels each, 50 mappings of which about 10% of the series match) as it
// is, and turned into a 2.0 request with every string once in the symbol table. Each version's
// whole path (decompress, check, walk, map, push into a sink that does nothing) runs beside
// its decompression alone and libprotobuf's decoding of the same bytes; at the end the sizes of
// both bodies and the 2.0/1.0 ratio of the times per request are printed.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>

#include "bench_mappings.h"
#include "prometheus_module.h"
#include "remote.pb.h"
#include "write_request_v2.h"
#include "write_v2.pb.h"

namespace {

namespace v2 = io::prometheus::write::v2;

// Returns the decompressed bytes of a snappy body. Besides building the 2.0 body and reporting raw
// sizes, BareDecode calls it inside its timed loop, so that step also pays for a fresh string per
// request.
std::string Uncompress(const std::string& body) {
  std::string raw;
  snappy::Uncompress(body.data(), body.size(), &raw);
  return raw;
}

// ToV2Body uses this so the 2.0 body is snappy-compressed like the 1.0 body and both versions
// start with the same decompression step.
std::string Compress(const std::string& raw) {
  std::string body;
  snappy::Compress(raw.data(), raw.size(), &body);
  return body;
}

// The same series as a 2.0 request: strings interned in order of first use, "" first.
std::string ToV2Body(const std::string& v1Body) {
  prometheus::WriteRequest in;
  in.ParseFromString(Uncompress(v1Body));
  v2::Request out;
  // Maps each string to its slot in out.symbols. emplace inserts only on first sight, so
  // found.second says whether to append, keeping symbols and index in step. Example: __name__=up,
  // job=node give symbols "", __name__, up, job, node and refs 1, 2, 3, 4.
  std::unordered_map<std::string, uint32_t> index;
  auto ref = [&](const std::string& text) {
    auto found = index.emplace(text, static_cast<uint32_t>(out.symbols_size()));
    if (found.second) out.add_symbols(text);
    return found.first->second;
  };
  // Called before any label so the empty string takes reference 0.
  ref("");
  for (const prometheus::TimeSeries& series : in.timeseries()) {
    v2::TimeSeries* converted = out.add_timeseries();
    for (const prometheus::Label& label : series.labels()) {
      // Each label adds two refs, name then value, so labels_refs always has an even length.
      converted->add_labels_refs(ref(label.name()));
      converted->add_labels_refs(ref(label.value()));
    }
    for (const prometheus::Sample& sample : series.samples()) {
      v2::Sample* s = converted->add_samples();
      s->set_value(sample.value());
      s->set_timestamp(sample.timestamp());
    }
  }
  return Compress(out.SerializeAsString());
}

// Built once on first call and kept for the process. BodyV2 derives from it, so both versions
// always carry the same series.
const std::string& BodyV1() {
  static const std::string body = LoadBenchBody();
  return body;
}

const std::string& BodyV2() {
  static const std::string body = ToV2Body(BodyV1());
  return body;
}

// The static flag runs setup once although both handler benchmarks call it. Mappings are derived
// from the 1.0 body only; since the 2.0 body holds the same series, one mapping set serves both.
// The sink discards every push.
void ConfigureMappings() {
  static bool done = false;
  if (done) return;
  done = true;
  int covered = 0, series = 0;
  std::string text = "[Prometheus]\n" + BenchMappingLines(BodyV1(), &covered, &series);
  Config config;
  config.loadText(text.c_str());
  LoadMetricMappings(&config);
  AgentSetPushSink([](const wchar_t*, const wchar_t*, const double*) {});
  fprintf(stderr, "%d mappings, %d of %d series match\n", g_prometheus.mappings.size(), covered, series);
}

// Items use the fixed 2,000 series, not a count read from the body. Bytes use each version's own
// compressed size, so the two rows can differ in bytes per second at equal time.
void DecompressOnly(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    size_t length = 0;
    snappy::GetUncompressedLength(body.data(), body.size(), &length);
    // The allocation and free sit inside the timed loop, so their cost is part of this floor.
    char* buffer = static_cast<char*>(malloc(length + 1));
    bool ok = snappy::RawUncompress(body.data(), body.size(), buffer);
    benchmark::DoNotOptimize(buffer);
    free(buffer);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_V1_DecompressOnly(benchmark::State& state) { DecompressOnly(state, BodyV1()); }
void BM_V2_DecompressOnly(benchmark::State& state) { DecompressOnly(state, BodyV2()); }

// Templated on the message type so both versions run the identical decode loop.
template <typename Message>
void BareDecode(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::string raw = Uncompress(body);
    Message request;
    bool ok = request.ParseFromString(raw);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_V1_LibprotobufDecode(benchmark::State& state) { BareDecode<prometheus::WriteRequest>(state, BodyV1()); }
void BM_V2_LibprotobufDecode(benchmark::State& state) { BareDecode<v2::Request>(state, BodyV2()); }

void BM_V1_HandleBody(benchmark::State& state) {
  ConfigureMappings();
  const std::string& body = BodyV1();
  for (auto _ : state) {
    bool ok = HandleWriteRequestBody(body.data(), body.size());
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_V2_HandleBody(benchmark::State& state) {
  ConfigureMappings();
  const std::string& body = BodyV2();
  // One untimed call first: if the handler refuses the 2.0 body the run is marked as an error, so
  // a quick refusal is not reported as a fast 2.0 time.
  if (!HandleWriteRequestV2Body(body.data(), body.size()).accepted) state.SkipWithError("2.0 body refused");
  for (auto _ : state) {
    WriteRequestV2Result result = HandleWriteRequestV2Body(body.data(), body.size());
    benchmark::DoNotOptimize(result.samples);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

// The reporter pairs V1 and V2 by run name, not by registration order.
BENCHMARK(BM_V1_DecompressOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_V2_DecompressOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_V1_LibprotobufDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_V2_LibprotobufDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_V1_HandleBody)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_V2_HandleBody)->Unit(benchmark::kMicrosecond);

// Console output, then the sizes of both bodies and the 2.0/1.0 ratios of the CPU times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Keys are run_name.str(), so a benchmark's single runs and its median aggregate share one key,
  // and the entry stored last is the one Finalize divides. Other aggregates are skipped.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      m_times[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // With an empty 1.0 body there is nothing to size or compare; returning here also avoids
    // dividing by a zero size.
    if (BodyV1().empty()) return;
    size_t raw1 = Uncompress(BodyV1()).size(), raw2 = Uncompress(BodyV2()).size();
    // Example: a 100,000-byte 1.0 body and a 60,000-byte 2.0 body print 100*(1-0.6) = 40.0%
    // smaller.
    printf("body 1.0: %zu bytes (%zu decompressed); 2.0: %zu bytes (%zu decompressed); 2.0 is %.1f%% smaller "
           "on the wire\n",
           BodyV1().size(), raw1, BodyV2().size(), raw2, 100.0 * (1 - double(BodyV2().size()) / BodyV1().size()));
    // Both runs of a pair use microseconds, so the quotient has no unit. A pair missing either
    // run, for instance because a filter excluded it, or with a zero 1.0 time prints nothing. 300
    // against 400 prints 0.750.
    for (const char* step : {"DecompressOnly", "LibprotobufDecode", "HandleBody"}) {
      auto a = m_times.find(std::string("BM_V2_") + step), b = m_times.find(std::string("BM_V1_") + step);
      if (a != m_times.end() && b != m_times.end() && b->second > 0)
        printf("%-18s time 2.0 / 1.0: %6.3f\n", step, a->second / b->second);
    }
  }

private:
  std::map<std::string, double> m_times;
};

}  // namespace

// Replaces BENCHMARK_MAIN so the ratio reporter handles output. Unrecognized flags return 1 before
// any benchmark runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
