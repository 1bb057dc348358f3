// kvhost with the prometheus module, as a user starts it: the module's entries are listed,
// queries answer, and SIGTERM ends the process cleanly after the module's shutdown.
#include <gtest/gtest.h>
#include <jansson.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kvhost_json.h"
#include "kvhost_process.h"

using kvtest::Json;
using kvtest::KvhostProcess;
using kvtest::ParseJson;

namespace {

std::vector<std::string> Names(json_t* array) {
  std::vector<std::string> out;
  size_t i;
  json_t* e;
  json_array_foreach(array, i, e) out.push_back(json_string_value(json_object_get(e, "name")));
  return out;
}

// Binding to port 0 lets the kernel pick an unused loopback port, and getsockname reads the chosen
// number back. The socket is closed before returning so that the module's receiver can bind that
// port itself.
uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Only the prometheus module is loaded, with its receiver on a free port and a single Metric
// mapping. The log checks at the end look for the module's initialization and shutdown messages.
TEST(KvhostWithPrometheus, ListsEntriesAnswersQueriesAndStopsCleanly) {
  KvhostProcess host;
  std::string conf =
      "[Agent]\nListenPort = 0\nModule = prometheus.kvx\n[Prometheus]\nPort = " + std::to_string(FreePort()) +
      "\nMetric = up:Target.Up:instance\n";
  ASSERT_TRUE(host.start(conf, "-D prometheus:3")) << host.log();

  std::string body;
  ASSERT_EQ(host.get("/v1/modules", &body), 200);
  Json modules = ParseJson(body);
  // Only one module is configured, so the first element of "modules" is taken as the prometheus
  // module. The result is null when the array is missing or empty.
  json_t* m = json_array_get(json_object_get(modules.get(), "modules"), 0);
  ASSERT_NE(m, nullptr) << body;
  EXPECT_STREQ(json_string_value(json_object_get(m, "name")), "PROMETHEUS");
  // The names are compared as ordered vectors, so any entry the module adds, drops or registers in
  // a different order breaks this expectation.
  EXPECT_EQ(Names(json_object_get(m, "metrics")),
            (std::vector<std::string>{"Prometheus.LabelValue(*)",
                                      "Prometheus.Target.LastScrapeTime(*)",
                                      "Prometheus.Target.SampleCount(*)",
                                      "Prometheus.Target.Status(*)",
                                      "Prometheus.Value(*)",
                                      "Prometheus.Target.LastScrapeDuration(*)",
                                      "Prometheus.Target.LastPageSize(*)",
                                      "Prometheus.Target.LastBadLines(*)",
                                      "Prometheus.Target.LastError(*)",
                                      "Prometheus.Receiver.Requests.Accepted",
                                      "Prometheus.Receiver.Requests.AuthRefused",
                                      "Prometheus.Receiver.Requests.TooLarge",
                                      "Prometheus.Receiver.Requests.Busy",
                                      "Prometheus.Receiver.Requests.BadBody",
                                      "Prometheus.Receiver.SamplesReceived",
                                      "Prometheus.Receiver.SamplesPushed",
                                      "Prometheus.Receiver.BytesReceived",
                                      "Prometheus.Receiver.OpenConnections",
                                      "Prometheus.Receiver.LastRequestTime"}));
  EXPECT_EQ(Names(json_object_get(m, "lists")),
            (std::vector<std::string>{"Prometheus.LabelValues(*)", "Prometheus.Targets"}));
  EXPECT_EQ(Names(json_object_get(m, "tables")),
            (std::vector<std::string>{"Prometheus.Series(*)", "Prometheus.Targets"}));

  // An unknown metric still gets HTTP 200. The failure is carried in the JSON "result" field, not
  // in the status code.
  ASSERT_EQ(host.query("metric", "No.Such.Metric", &body), 200);
  EXPECT_STREQ(json_string_value(json_object_get(ParseJson(body).get(), "result")), "Unsupported");

  EXPECT_EQ(host.stop(SIGTERM), 0);
  std::string log = host.log();
  EXPECT_NE(log.find("Prometheus subagent initialized"), std::string::npos) << log;
  // find returns npos, the largest size_t, when the text is absent. Because shutdown is checked to
  // be present, the EXPECT_LT below also requires the HTTP-server message to exist and to appear
  // before it.
  size_t stopped = log.find("HTTP server stopped");
  size_t shutdown = log.find("Prometheus subagent shutdown");
  EXPECT_NE(shutdown, std::string::npos) << log;
  EXPECT_LT(stopped, shutdown) << log;
  EXPECT_NE(log.find("kvhost stopped"), std::string::npos) << log;
}

}  // namespace
