// A real Prometheus server scrapes kvhost's /metrics: kvhost runs the prometheus module, which
// receives Prometheus's remote writes and scrapes Prometheus's own page; Prometheus in turn
// scrapes kvhost, and the values it stored are queried back through its HTTP API.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kvhost_process.h"
#include "prometheus_server.h"
#include "wait_until.h"

using kvtest::KvhostProcess;

namespace {

double Value(const PrometheusServer& prometheus, const std::string& promql) {
  std::string v = prometheus.queryValue(promql);
  return v.empty() ? -1 : strtod(v.c_str(), nullptr);
}

TEST(KvhostMetricsScrapedByPrometheus, AgentAndModuleHealthAreStoredByARealPrometheus) {
  if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "prometheus is not installed";
  const uint16_t receiverPort = FreeLoopbackPort();
  const uint16_t apiPort = FreeLoopbackPort();
  PrometheusServer prometheus;
  prometheus.alsoScrape("kavori", "127.0.0.1:" + std::to_string(apiPort));
  ASSERT_TRUE(prometheus.start(receiverPort)) << prometheus.log();

  KvhostProcess host;
  const std::string conf = "[Agent]\nListenPort = " + std::to_string(apiPort) +
                           "\nModule = prometheus.kvx\n[Prometheus]\nPort = " + std::to_string(receiverPort) +
                           "\nMetric = up:Target.Up:instance\n[Prometheus/Targets/prom]\nURL = http://127.0.0.1:" +
                           std::to_string(prometheus.port()) + "/metrics\nScrapeInterval = 1\n";
  ASSERT_TRUE(host.start(conf)) << host.log();

  // kvhost's own, and a row of the module's target table, as Prometheus stored them.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return Value(prometheus, "kavori_agent_modules_loaded") == 1; }, 60000, 200))
      << prometheus.log();
  EXPECT_TRUE(kvtest::WaitUntil([&] { return Value(prometheus, "kavori_agent_uptime_seconds") > 0; }, 30000, 200));
  EXPECT_TRUE(kvtest::WaitUntil(
      [&] { return Value(prometheus, "kavori_prometheus_targets_status{name=\"prom\",job=\"kavori\"}") == 1; }, 30000,
      200));
  // The module's own health: the remote writes it received from this Prometheus, and the size of
  // Prometheus's page it scraped.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return Value(prometheus, "kavori_prometheus_receiver_requests_accepted") > 0; },
                                30000, 200));
  EXPECT_GT(Value(prometheus, "kavori_prometheus_receiver_samples_received"), 0);
  EXPECT_TRUE(kvtest::WaitUntil(
      [&] { return Value(prometheus, "kavori_prometheus_targets_page_size{name=\"prom\"}") > 1000; }, 30000, 200));
  EXPECT_EQ(Value(prometheus, "up{job=\"kavori\"}"), 1);
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

}  // namespace
