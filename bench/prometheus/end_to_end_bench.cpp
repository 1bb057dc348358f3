// End-to-end load: a loopback client posts the benchmark body (2,000 series, 50 mappings of
// which about 10% match) over keep-alive connections to a kvhost process running the module.
// Reports requests/s, samples/s and kvhost's peak resident memory.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench_mappings.h"
#include "kvhost_process.h"
#include "prometheus_server.h"

using kvtest::KvhostProcess;

namespace {

struct Host {
  KvhostProcess process;
  std::string url;
  bool ok = false;
};

Host* StartHost() {
  auto* host = new Host();
  if (getenv("KV_BIN_DIR") == nullptr) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0)
      setenv("KV_BIN_DIR", std::string(self, strrchr(self, '/') - self).c_str(), 1);
  }
  int covered = 0, series = 0;
  uint16_t port = FreeLoopbackPort();
  std::string conf = "[Agent]\nListenPort = " + std::to_string(FreeLoopbackPort()) + "\nModule = prometheus.kvx\n" +
                     "[Prometheus]\nPort = " + std::to_string(port) + "\n" +
                     BenchMappingLines(LoadBenchBody(), &covered, &series);
  host->ok = host->process.start(conf);
  if (!host->ok) fprintf(stderr, "kvhost did not start:\n%s\n", host->process.log().c_str());
  host->url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write";
  return host;
}

// Started once, by whichever benchmark thread comes first (static initialisation is
// thread-safe); stopped when the program exits.
Host& RunningHost() {
  static const std::unique_ptr<Host> running(StartHost());
  return *running;
}

// Peak resident memory of a process in KiB (VmHWM).
double PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return strtod(line.c_str() + 6, nullptr);
  return 0;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_EndToEnd(benchmark::State& state) {
  Host& host = RunningHost();
  if (!host.ok) {
    state.SkipWithError("kvhost did not start");
    return;
  }
  static const std::string body = LoadBenchBody();
  CURL* curl = curl_easy_init();  // one handle per thread: its connection is kept alive
  curl_easy_setopt(curl, CURLOPT_URL, host.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Encoding: snappy");
  headers = curl_slist_append(headers, "Content-Type: application/x-protobuf");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  for (auto _ : state) {
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.counters["samples/s"] = benchmark::Counter(2000.0 * state.iterations(), benchmark::Counter::kIsRate);
  // Every thread reports the same process: average, not the default sum over threads.
  state.counters["kvhost_peak_KiB"] =
      benchmark::Counter(PeakRssKiB(host.process.pid()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_EndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
