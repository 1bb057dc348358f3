// The netconf module against the test device in a network namespace:
// - NETCONF.CheckConnection answered from a pooled idle session versus with a new session each
//   time (the device's connection and request counts show that the pooled path sends nothing);
// - AcquireSession/ReleaseSession from 1 and 8 threads on a pool of 8 sessions;
// - command 544 with 100 XPath expressions on a cached document of about 1 MB, next to the same
//   query refreshing the document from the device every time.
// Ratios are printed at the end. Needs root (network namespace); says so and exits otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_request.h"
#include "netconf_module.h"
#include "commands.h"
#include "document_cache.h"
#include "handlers.h"
#include "session_pool.h"
#include "netconf_session.h"
#include "test_device.h"
#include "test_namespace.h"

namespace {

TestNamespace* g_namespace;
TestNetconfDevice* g_device;
InetAddress g_address;
std::atomic<int64_t> g_now{1800000000};

int64_t Now() { return g_now.load(); }

std::wstring CheckMetric() {
  std::string a = g_namespace->address();
  return L"NETCONF.CheckConnection(" + std::wstring(a.begin(), a.end()) + L",admin,secret)";
}

// Drops every pooled session (the housekeeper's idle rule with the clock moved on).
void EmptyPool() {
  g_now += 100000;
  HousekeeperPass();
}

void BM_CheckConnectionPooled(benchmark::State& state) {
  std::wstring metric = CheckMetric();
  wchar_t value[MAX_RESULT_LENGTH];
  CheckConnectionHandler(metric.c_str(), nullptr, value, nullptr);  // opens the session once
  int connections = g_device->connections();
  size_t requests = g_device->requests().size();
  for (auto _ : state) {
    CheckConnectionHandler(metric.c_str(), nullptr, value, nullptr);
    benchmark::DoNotOptimize(value);
  }
  state.counters["new_connections"] = g_device->connections() - connections;
  state.counters["device_requests"] = static_cast<double>(g_device->requests().size() - requests);
  EmptyPool();
}

void BM_CheckConnectionNewSession(benchmark::State& state) {
  std::wstring metric = CheckMetric();
  wchar_t value[MAX_RESULT_LENGTH];
  int connections = g_device->connections();
  for (auto _ : state) {
    CheckConnectionHandler(metric.c_str(), nullptr, value, nullptr);
    state.PauseTiming();
    EmptyPool();
    state.ResumeTiming();
  }
  state.counters["new_connections"] = g_device->connections() - connections;
}

void BM_AcquireRelease(benchmark::State& state) {
  if (state.thread_index() == 0) {
    // Eight sessions in the pool, all idle.
    std::vector<NETCONFSession*> sessions;
    for (int i = 0; i < 8; i++) sessions.push_back(AcquireSession(g_address, 830, L"admin", L"secret", nullptr));
    for (NETCONFSession* s : sessions)
      if (s != nullptr) ReleaseSession(s, false);
  }
  int failures = 0;
  for (auto _ : state) {
    NETCONFSession* s = AcquireSession(g_address, 830, L"admin", L"secret", nullptr);
    if (s == nullptr) {
      failures++;
      continue;
    }
    ReleaseSession(s, false);
  }
  state.counters["failures"] = failures;
}

// 1 MB of interface data and 100 expressions over it.
std::string BigDocument() {
  std::string data = "<interfaces>";
  for (int i = 0; data.size() < (1u << 20); i++) {
    data += "<interface><name>ge-0/0/" + std::to_string(i) +
            "</name><mtu>1500</mtu><oper-status>up</oper-status>"
            "<statistics><in-octets>" +
            std::to_string(i * 1000) + "</in-octets><out-octets>" + std::to_string(i * 7) +
            "</out-octets></statistics></interface>";
  }
  return data + "</interfaces>";
}

std::vector<std::string> Expressions() {
  std::vector<std::string> out;
  for (int i = 0; i < 100; i++)
    out.push_back("/data/interfaces/interface[name='ge-0/0/" + std::to_string(i * 37) + "']/statistics/in-octets");
  return out;
}

void RunQuery(benchmark::State& state, uint32_t maxAge) {
  std::unique_ptr<KVCPMessage> request(NewCommandRequest(544, g_address, 830, L"admin", L"secret"));
  SetQuery(request.get(), maxAge, 0, 0, nullptr, Expressions());
  {
    KVCPMessage warm(29, 1, 5);
    QueryNetconfDocument(request.get(), &warm, nullptr);
  }
  size_t requests = g_device->requests().size();
  int pairs = 0;
  for (auto _ : state) {
    KVCPMessage response(29, 1, 5);
    QueryNetconfDocument(request.get(), &response, nullptr);
    pairs = response.getFieldAsInt32(137);
  }
  state.counters["pairs"] = pairs;
  state.counters["device_requests"] = static_cast<double>(g_device->requests().size() - requests);
}

void BM_QueryCachedDocument(benchmark::State& state) { RunQuery(state, 3600); }
void BM_QueryRefreshingDocument(benchmark::State& state) { RunQuery(state, 0); }

BENCHMARK(BM_CheckConnectionPooled)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CheckConnectionNewSession)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_AcquireRelease)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QueryCachedDocument)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QueryRefreshingDocument)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

// Console output, then the time per operation of each pair relative to its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      m_times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("CheckConnection: new session / pooled", "BM_CheckConnectionNewSession", "BM_CheckConnectionPooled");
    ratio("acquire+release: 8 threads / 1 thread", "BM_AcquireRelease/real_time/threads:8",
          "BM_AcquireRelease/real_time/threads:1");
    ratio("544 x100 XPath: refreshing / cached", "BM_QueryRefreshingDocument", "BM_QueryCachedDocument");
  }

private:
  double find(const std::string& prefix) const {
    for (const auto& t : m_times)
      if (t.first.rfind(prefix, 0) == 0) return t.second;
    return 0;
  }
  void ratio(const char* label, const std::string& a, const std::string& b) const {
    double x = find(a), y = find(b);
    printf("%-42s %10.2f\n", label, y > 0 ? x / y : 0.0);
  }
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TestNamespace ns;
  if (!ns.up("b")) {
    fprintf(stderr, "bench_netconf_module: %s\n", ns.error().c_str());
    return 0;
  }
  g_namespace = &ns;
  g_address = InetAddress::parse(ns.address().c_str());
  DeviceScript script;
  script.data[""] = BigDocument();
  TestNetconfDevice device;
  if (!device.start(ns.netnsName(), ns.address(), 830, script)) {
    fprintf(stderr, "bench_netconf_module: %s\n", device.error().c_str());
    return 1;
  }
  g_device = &device;
  SetNetconfTimeSource(Now);
  InitializeSessionPool();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ShutdownSessionPool();
  ClearDocumentCache();
  device.stop();
  benchmark::Shutdown();
  return 0;
}
