// Throughput of the NETCONF message decoder against a plain copy of the same bytes into a
// growing buffer, fed the same way. Ratios to the copy are printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "netconf.h"

namespace {

const size_t kStreamSize = 64u << 20;  // 64 MiB of messages
const size_t kMessageSize = 1u << 20;  // 1 MiB per message
const size_t kFeedSize = 16u << 10;    // what one transport read delivers
const size_t kMaxMessage = 256u << 20;

// Reply-like text so the end-marker search sees realistic bytes (including "]" and ">").
std::string MessageBody(size_t size) {
  static const char kRow[] =
      "<interface><name>ge-0/0/1</name><mtu>1500</mtu><descr><![CDATA[uplink [a]]]></descr></interface>\n";
  std::string body;
  body.reserve(size);
  while (body.size() < size) body.append(kRow, std::min(sizeof(kRow) - 1, size - body.size()));
  return body;
}

// `total` bytes of messages framed for `version`; chunked messages are cut into `chunk`-byte chunks.
std::string BuildStream(NetconfVersion version, size_t chunk, size_t total) {
  std::string body = MessageBody(kMessageSize);
  std::string stream;
  stream.reserve(total + total / 64);
  while (stream.size() < total) {
    if (version == NETCONF_VERSION_1_1) {
      for (size_t offset = 0; offset < body.size(); offset += chunk) {
        size_t n = std::min(chunk, body.size() - offset);
        stream += "\n#" + std::to_string(n) + "\n";
        stream.append(body, offset, n);
      }
      stream += "\n##\n";
    } else {
      stream += body;
      stream += "]]>]]>";
    }
  }
  return stream;
}

const std::string& Stream(NetconfVersion version, size_t chunk, size_t total) {
  static std::map<std::string, std::string> streams;
  std::string key = std::to_string(version) + "/" + std::to_string(chunk) + "/" + std::to_string(total);
  auto it = streams.find(key);
  if (it == streams.end()) it = streams.emplace(key, BuildStream(version, chunk, total)).first;
  return it->second;
}

// Feeds the stream in pieces and takes every message out as the session does.
void Decode(const std::string& stream, NetconfVersion version, size_t piece) {
  NETCONF_MessageDecoder decoder(version, kMaxMessage);
  size_t messages = 0;
  for (size_t offset = 0; offset < stream.size(); offset += piece) {
    decoder.feed(stream.data() + offset, std::min(piece, stream.size() - offset));
    while (char* message = decoder.readMessage()) {
      benchmark::DoNotOptimize(message);
      free(message);
      messages++;
    }
  }
  if (decoder.hasFramingError() || messages == 0) abort();
}

void Copy(const std::string& stream, size_t piece) {
  ByteStream copy(8192);
  for (size_t offset = 0; offset < stream.size(); offset += piece)
    copy.write(stream.data() + offset, std::min(piece, stream.size() - offset));
  benchmark::DoNotOptimize(copy.buffer());
}

void BM_Copy(benchmark::State& state) {
  const std::string& stream = Stream(NETCONF_VERSION_1_1, 4096, kStreamSize);
  for (auto _ : state) Copy(stream, kFeedSize);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_DecodeChunked(benchmark::State& state) {
  const std::string& stream = Stream(NETCONF_VERSION_1_1, size_t(state.range(0)), kStreamSize);
  for (auto _ : state) Decode(stream, NETCONF_VERSION_1_1, kFeedSize);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_DecodeEndOfMessage(benchmark::State& state) {
  const std::string& stream = Stream(NETCONF_VERSION_1_0, 0, kStreamSize);
  for (auto _ : state) Decode(stream, NETCONF_VERSION_1_0, kFeedSize);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

// One byte per feed, on streams of 4 and 16 MiB: equal MB/s at both sizes means linear time.
void BM_ByteByByteChunked(benchmark::State& state) {
  const std::string& stream = Stream(NETCONF_VERSION_1_1, 4096, size_t(state.range(0)) << 20);
  for (auto _ : state) Decode(stream, NETCONF_VERSION_1_1, 1);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_ByteByByteEndOfMessage(benchmark::State& state) {
  const std::string& stream = Stream(NETCONF_VERSION_1_0, 0, size_t(state.range(0)) << 20);
  for (auto _ : state) Decode(stream, NETCONF_VERSION_1_0, 1);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_ByteByByteCopy(benchmark::State& state) {
  const std::string& stream = Stream(NETCONF_VERSION_1_1, 4096, size_t(state.range(0)) << 20);
  for (auto _ : state) Copy(stream, 1);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeChunked)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEndOfMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteByByteCopy)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteByByteChunked)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteByByteEndOfMessage)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// Console output plus, at the end, each benchmark's throughput as a multiple of the copy's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions only the medians are compared.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) m_rates.emplace_back(run.run_name.str(), double(it->second));
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double copy = 0, byteCopy = 0;
    for (const auto& r : m_rates) {
      if (r.first == "BM_Copy") copy = r.second;
      if (r.first.rfind("BM_ByteByByteCopy/", 0) == 0 && byteCopy == 0) byteCopy = r.second;
    }
    printf("\n%-40s %12s %14s\n", "benchmark", "MB/s", "copy / this");
    for (const auto& r : m_rates) {
      bool byteWise = r.first.rfind("BM_ByteByByte", 0) == 0;
      double base = byteWise ? byteCopy : copy;
      printf("%-40s %12.1f %14.2f\n", r.first.c_str(), r.second / 1e6, base > 0 ? base / r.second : 0.0);
    }
  }

private:
  std::vector<std::pair<std::string, double>> m_rates;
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
