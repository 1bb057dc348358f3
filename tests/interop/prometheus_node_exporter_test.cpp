// kvhost with the prometheus module scrapes a real node exporter (Debian package
// prometheus-node-exporter) on loopback; the scraped-data metrics, lists and tables answer
// consistently with a direct fetch of the same page.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <jansson.h>

#include "child_process.h"
#include "http_client.h"
#include "kvhost_json.h"
#include "kvhost_process.h"
#include "node_exporter.h"
#include "prometheus_server.h"

using kvtest::Json;
using kvtest::KvhostProcess;
using kvtest::ParseJson;

namespace {

// An answer other than 200, or no answer at all, comes back as "", which the test reads as an
// unreachable page.
std::string Fetch(const std::string& url) {
  std::string body;
  return kvtest::HttpGet(url, &body, 10000) == 200 ? body : "";
}

// Label values of one label over the samples of one metric in an exposition page.
std::set<std::string> LabelValues(const std::string& page, const std::string& metric, const std::string& label) {
  std::set<std::string> values;
  std::istringstream lines(page);
  std::string line;
  const std::string key = label + "=\"";
  while (std::getline(lines, line)) {
    // Only sample lines that start with "metric{" count. HELP and TYPE lines are skipped, and so
    // are metrics whose names merely begin with the same text.
    if (line.compare(0, metric.size() + 1, metric + "{") != 0) continue;
    size_t p = line.find(key);
    // The value runs up to the next quote. Because the result is a set, mode="idle" on cpu 0 and
    // on cpu 1 gives a single "idle".
    if (p != std::string::npos)
      values.insert(line.substr(p + key.size(), line.find('"', p + key.size()) - p - key.size()));
  }
  return values;
}

// Counts labelled ("metric{") and unlabelled ("metric ") sample lines, one per series, to compare
// with the rows of Prometheus.Series.
int CountSamples(const std::string& page, const std::string& metric) {
  int n = 0;
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, metric.size() + 1, metric + "{") == 0 || line.compare(0, metric.size() + 1, metric + " ") == 0)
      n++;
  return n;
}

TEST(PrometheusNodeExporter, ScrapedDataIsServedConsistently) {
  NodeExporter exporter;
  ASSERT_TRUE(exporter.start()) << "the Debian package prometheus-node-exporter must be installed";
  KvhostProcess host;
  ASSERT_TRUE(
      host.start("[Agent]\nListenPort = 0\nModule = prometheus.kvx\n[Prometheus]\nEnableReceiver = no\n"
                 "[Prometheus/Targets/node]\nURL = " +
                 exporter.url() + "\nScrapeInterval = 600\n"))
      << host.log();

  std::string body;
  bool scraped = false;
  // Polls every 200 ms for up to 30 s until Target.Status(node) reads "1". A missing or non-string
  // value counts as not scraped yet.
  for (int waited = 0; waited < 30000 && !scraped; waited += 200) {
    host.query("metric", "Prometheus.Target.Status(node)", &body);
    Json j = ParseJson(body);
    scraped = json_is_string(json_object_get(j.get(), "value")) &&
              std::string(json_string_value(json_object_get(j.get(), "value"))) == "1";
    if (!scraped) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(scraped) << body << host.log();
  // The interval is long: the module keeps the page of its one scrape, and the direct fetch
  // sees the same set of series.
  std::string page = Fetch(exporter.url());
  ASSERT_FALSE(page.empty());

  ASSERT_EQ(host.query("metric", "Prometheus.Value(node,node_load1)", &body), 200);
  Json value = ParseJson(body);
  EXPECT_STREQ(json_string_value(json_object_get(value.get(), "result")), "Success") << body;
  // The value arrives as text, so strtod reads it; a load average is never negative.
  double load = strtod(json_string_value(json_object_get(value.get(), "value")), nullptr);
  EXPECT_GE(load, 0.0);

  ASSERT_EQ(host.query("list", "Prometheus.LabelValues(node,node_cpu_seconds_total,mode)", &body), 200);
  Json list = ParseJson(body);
  std::set<std::string> modes;
  size_t i;
  json_t* e;
  json_array_foreach(json_object_get(list.get(), "values"), i, e) modes.insert(json_string_value(e));
  // The labels kvhost reports must be the same set the exporter's page shows.
  EXPECT_EQ(modes, LabelValues(page, "node_cpu_seconds_total", "mode"));
  EXPECT_FALSE(modes.empty());

  ASSERT_EQ(host.query("table", "Prometheus.Series(node,node_cpu_seconds_total)", &body), 200);
  Json series = ParseJson(body);
  // Series has one row per series of the metric, so its row count must match the page's sample
  // count.
  EXPECT_EQ(static_cast<int>(json_array_size(json_object_get(series.get(), "rows"))),
            CountSamples(page, "node_cpu_seconds_total"));

  ASSERT_EQ(host.query("table", "Prometheus.Targets", &body), 200);
  Json targets = ParseJson(body);
  json_t* row = json_array_get(json_object_get(targets.get(), "rows"), 0);
  ASSERT_NE(row, nullptr) << body;
  EXPECT_STREQ(json_string_value(json_array_get(row, 0)), "node");
  // Column 0 of the first row is the target name and column 3 holds the same "1" that
  // Target.Status reported.
  EXPECT_STREQ(json_string_value(json_array_get(row, 3)), "1");
  EXPECT_GT(atoi(json_string_value(json_array_get(row, 5))), 100);

  // An unknown metric still gets HTTP 200; the failure shows only in the result field.
  ASSERT_EQ(host.query("metric", "Prometheus.Value(node,no_such_metric)", &body), 200);
  EXPECT_STREQ(json_string_value(json_object_get(ParseJson(body).get(), "result")), "NoSuchInstance");
  EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
