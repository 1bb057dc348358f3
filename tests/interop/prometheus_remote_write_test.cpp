// A real Prometheus server remote-writes to the prometheus module's receiver: mapped samples
// arrive under the expected agent names, and the metadata-only requests Prometheus also sends
// are accepted. Once with the module loaded into this process as kvhost loads it
// (kvtest::InProcessModule, pushes and log captured by it), once through a kvhost process
// (pushes read from its /v1/pushed).
#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <jansson.h>

#include <kavori.h>
#include <kv_agent.h>

#include "in_process_module.h"
#include "kvhost_json.h"
#include "kvhost_process.h"
#include "wait_until.h"
#include "prometheus_server.h"

using kvtest::KvhostProcess;

namespace {

constexpr int kWaitMs = 60000;

// Version text as Prometheus reports it, e.g. "2.42.0+ds".
std::string PrometheusVersion() {
  std::string version;
  FILE* p = popen("/usr/bin/prometheus --version 2>&1", "r");
  if (p == nullptr) return version;
  char line[512];
  if (fgets(line, sizeof(line), p) != nullptr) {
    const char* v = strstr(line, "version ");
    if (v != nullptr) version.assign(v + 8, strcspn(v + 8, " \n"));
  }
  pclose(p);
  return version;
}

std::string Mappings() {
  return "Metric = up:Target.Up:instance,job\n"
         "Metric = prometheus_build_info:Prometheus.Build:job:version\n";
}

// Prometheus sends on its own schedule: poll every 200 ms for at most kWaitMs.
bool WaitFor(const std::function<bool()>& done) { return kvtest::WaitUntil(done, kWaitMs, 200); }

// What the module in this process pushed and logged so far.
struct Captured {
  std::map<std::wstring, std::wstring> texts;  // last text push per name
  std::map<std::wstring, double> numbers;      // last double push per name
  int metadataOnlyRequests = 0;
  int failures = 0;
};

Captured Collect(const kvtest::InProcessModule& module) {
  Captured c;
  for (const kvtest::Push& p : module.pushes().pushes()) {
    if (p.isDouble)
      c.numbers[p.name] = p.number;
    else
      c.texts[p.name] = p.text;
  }
  // The dump (debug level 9) shows which requests carried only metadata.
  bool sawEmptySeriesCount = false;
  for (const kvtest::LogCapture::Entry& e : module.log().entries()) {
    const wchar_t* text = e.text.c_str();
    int n = 0;
    if (wcscmp(text, L"Number of timeseries: 0") == 0) {
      sawEmptySeriesCount = true;
    } else if (swscanf(text, L"Number of metadata: %d", &n) == 1) {
      if (sawEmptySeriesCount && n > 0) c.metadataOnlyRequests++;
      sawEmptySeriesCount = false;
    } else {
      for (const wchar_t* reason : {L"Failed to get uncompressed length", L"Memory allocation failed",
                                    L"Snappy decompression failed", L"Protobuf parsing failed"})
        if (wcscmp(text, reason) == 0) c.failures++;
      if (wcsncmp(text, L"Uncompressed length ", 20) == 0) c.failures++;
    }
  }
  return c;
}

TEST(PrometheusRemoteWrite, MappedSamplesArriveFromRealPrometheus) {
  std::string version = PrometheusVersion();
  ASSERT_FALSE(version.empty()) << "the Debian package prometheus must be installed";

  kvtest::InProcessModule module("prometheus.kvx", L"prometheus");
  uint16_t receiverPort = FreeLoopbackPort();
  ASSERT_TRUE(module.startWithText("[Prometheus]\nPort = " + std::to_string(receiverPort) + "\n" + Mappings()))
      << module.log().dump();

  PrometheusServer prometheus;
  ASSERT_TRUE(prometheus.start(receiverPort)) << prometheus.log();
  const std::wstring up = L"Target.Up(127.0.0.1:" + std::to_wstring(prometheus.port()) + L",prometheus)";
  const std::wstring build = L"Prometheus.Build(prometheus)";
  bool arrived = WaitFor([&] {
    Captured c = Collect(module);
    return c.numbers.count(up) != 0 && c.texts.count(build) != 0 && c.metadataOnlyRequests > 0;
  });
  double metadataSent = prometheus.ownMetric("prometheus_remote_storage_metadata_total");
  double metadataFailed = prometheus.ownMetric("prometheus_remote_storage_metadata_failed_total");
  double samplesFailed = prometheus.ownMetric("prometheus_remote_storage_samples_failed_total");
  prometheus.stop();
  module.stop();

  Captured c = Collect(module);
  EXPECT_TRUE(arrived) << prometheus.log();
  EXPECT_EQ(c.numbers[up], 1.0);
  EXPECT_EQ(c.texts[build], std::wstring(version.begin(), version.end()));
  EXPECT_GT(c.metadataOnlyRequests, 0);
  EXPECT_EQ(c.failures, 0);
  // Prometheus saw every request accepted.
  EXPECT_GT(metadataSent, 0);
  EXPECT_EQ(metadataFailed, 0);
  EXPECT_EQ(samplesFailed, 0);
}

// Value of NAME in kvhost's /v1/pushed, or empty.
std::string PushedValue(const KvhostProcess& host, const std::string& name) {
  std::string body;
  if (host.get("/v1/pushed", &body) != 200) return "";
  kvtest::Json root = kvtest::ParseJson(body);
  json_t* value = json_object_get(json_object_get(root.get(), name.c_str()), "value");
  if (json_is_string(value)) return json_string_value(value);
  if (json_is_number(value)) return std::to_string(json_number_value(value));
  return "";
}

TEST(PrometheusRemoteWrite, MappedSamplesArriveThroughKvhost) {
  std::string version = PrometheusVersion();
  ASSERT_FALSE(version.empty()) << "the Debian package prometheus must be installed";
  uint16_t receiverPort = FreeLoopbackPort();
  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = prometheus.kvx\n[Prometheus]\nPort = " +
                             std::to_string(receiverPort) + "\n" + Mappings(),
                         "-D prometheus:9"))
      << host.log();
  PrometheusServer prometheus;
  ASSERT_TRUE(prometheus.start(receiverPort)) << prometheus.log();
  const std::string up = "Target.Up(127.0.0.1:" + std::to_string(prometheus.port()) + ",prometheus)";
  std::string upValue, buildValue;
  bool arrived = WaitFor([&] {
    upValue = PushedValue(host, up);
    buildValue = PushedValue(host, "Prometheus.Build(prometheus)");
    return !upValue.empty() && !buildValue.empty() &&
           prometheus.ownMetric("prometheus_remote_storage_metadata_total") > 0;
  });
  EXPECT_TRUE(arrived) << host.log();
  EXPECT_EQ(strtod(upValue.c_str(), nullptr), 1.0) << upValue;
  EXPECT_EQ(buildValue, version);
  EXPECT_EQ(prometheus.ownMetric("prometheus_remote_storage_metadata_failed_total"), 0);
  EXPECT_EQ(prometheus.ownMetric("prometheus_remote_storage_samples_failed_total"), 0);
  EXPECT_NE(host.log().find("Number of timeseries: 0"), std::string::npos);  // a metadata-only request
  prometheus.stop();
  EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
