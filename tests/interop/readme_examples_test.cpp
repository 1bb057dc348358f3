// The kvhost examples of the READMEs run as written: every `./kv get|list|table` command of
// README.md and modules/prometheus/README.md goes through ./kv itself to kvhost started with the
// shipped examples/agent.conf, whose target "node" is a real node exporter; those of the gps
// module's README to kvhost with examples/gps.conf and a pseudo-terminal fed as its README
// says. Only what the examples fix for one machine (ports, the device path) is replaced, so
// that tests can run side by side. (The netconf and weather examples need devices and public
// services that tests do not reach.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "gps_fixture.h"
#include "kvhost_json.h"
#include "kvhost_process.h"
#include "node_exporter.h"
#include "temp_dir.h"
#include "wait_until.h"

using kvtest::KvhostProcess;

namespace {

std::string SourceRoot() {
  const char* root = getenv("KV_SOURCE_ROOT");
  return root != nullptr ? root : ".";
}

// The `./kv get|list|table` commands of a text: from a code line (up to its end; the shell
// drops a trailing comment) or from an inline code span. Placeholders (NAME) are left out.
std::vector<std::string> KvQueries(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    for (size_t at = line.find("./kv "); at != std::string::npos; at = line.find("./kv ", at + 1)) {
      std::string rest = line.substr(at);
      if (!std::regex_search(rest, std::regex("^\\./kv (get|list|table) "))) continue;
      bool inSpan = at > 0 && line[at - 1] == '`';
      std::string command = inSpan ? rest.substr(0, rest.find('`')) : rest;
      if (command.find("NAME") == std::string::npos) found.push_back(command);
    }
  }
  return found;
}

// Runs each query through ./kv against the kvhost; each must succeed. Returns the outputs.
std::vector<std::string> RunQueries(const KvhostProcess& host, const std::vector<std::string>& queries) {
  std::vector<std::string> outputs;
  const std::string url = "KV_URL=http://127.0.0.1:" + std::to_string(host.port()) + " ";
  for (const std::string& q : queries) {
    kvtest::RunResult r = kvtest::Run({"/bin/sh", "-c", "cd '" + SourceRoot() + "' && " + url + q}, 60000);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << q << "\n" << r.output;
    EXPECT_NE(r.output.find("\"result\":\"Success\""), std::string::npos) << q << "\n" << r.output;
    outputs.push_back(r.output);
  }
  return outputs;
}

void ExpectCleanStart(const KvhostProcess& host) {
  std::string log = host.log();
  EXPECT_EQ(log.find("*W*"), std::string::npos) << log;
  EXPECT_EQ(log.find("*E*"), std::string::npos) << log;
}

// The example with its fixed ports replaced.
std::string ExampleWithPorts(const std::string& example, uint16_t receiverPort, const std::string& nodeUrl) {
  std::string text = std::regex_replace(example, std::regex("\nListenPort = 7470\n"), "\nListenPort = 0\n");
  text = std::regex_replace(text, std::regex("\nPort = 9091\n"), "\nPort = " + std::to_string(receiverPort) + "\n");
  return std::regex_replace(text, std::regex("http://127\\.0\\.0\\.1:9100/metrics"), nodeUrl);
}

TEST(ReadmeExamples, PrometheusQueriesAnswerWithTheExampleConfiguration) {
  std::vector<std::string> queries = KvQueries(kvtest::ReadFile(SourceRoot() + "/README.md"));
  for (const std::string& q : KvQueries(kvtest::ReadFile(SourceRoot() + "/modules/prometheus/README.md")))
    queries.push_back(q);
  // The ones a new user tries first are among them.
  std::string all;
  for (const std::string& q : queries) all += q + "\n";
  EXPECT_NE(all.find("./kv get  'Prometheus.Value(node,node_load1)'"), std::string::npos) << all;
  EXPECT_NE(all.find("node_filesystem_avail_bytes,\"mountpoint=/\""), std::string::npos) << all;

  NodeExporter exporter;
  ASSERT_TRUE(exporter.start()) << "the Debian package prometheus-node-exporter must be installed";
  std::string example = kvtest::ReadFile(SourceRoot() + "/examples/agent.conf");
  std::string config = ExampleWithPorts(example, kvtest::FreeLoopbackPort(), exporter.url());
  ASSERT_NE(config, example);
  KvhostProcess host;
  ASSERT_TRUE(host.start(config)) << host.log();
  ExpectCleanStart(host);  // the shipped example loads without a warning or an error

  std::string body;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        host.query("metric", "Prometheus.Target.Status(node)", &body);
        return kvtest::JsonString(kvtest::ParseJson(body).get(), "value") == "1";
      },
      30000, 100))
      << body << host.log();

  RunQueries(host, queries);
  EXPECT_EQ(host.stop(), 0) << host.log();
}

TEST(ReadmeExamples, GpsQueriesAnswerWhatTheReadmeSays) {
  std::vector<std::string> queries = KvQueries(kvtest::ReadFile(SourceRoot() + "/modules/gps/README.md"));
  ASSERT_EQ(queries.size(), 4u);
  kvtest::TempDir dir("kv-readme-gps");
  PtyReceiver receiver(dir.path() + "/ttyGPS");
  ASSERT_TRUE(receiver.plugIn());
  std::string example = kvtest::ReadFile(SourceRoot() + "/examples/gps.conf");
  std::string config = std::regex_replace(example, std::regex("\nListenPort = 7470\n"), "\nListenPort = 0\n");
  config = std::regex_replace(config, std::regex("Device = /tmp/ttyGPS,"), "Device = " + receiver.linkPath() + ",");
  ASSERT_NE(config.find(receiver.linkPath()), std::string::npos) << config;
  KvhostProcess host;
  ASSERT_TRUE(host.start(config)) << host.log();
  ExpectCleanStart(host);

  // One epoch of the README's feed at a time, until the module has a position.
  std::string feed;
  std::istringstream lines(kvtest::ReadFile(SourceRoot() + "/modules/gps/tests/cases/multi-gnss-epochs.nmea"));
  std::string line;
  for (int i = 0; i < 12 && std::getline(lines, line); i++) feed += line + "\n";
  std::string body;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        receiver.write(feed);
        host.query("metric", "GPS.Satellites.InView", &body);
        return kvtest::JsonString(kvtest::ParseJson(body).get(), "value") == "22";
      },
      20000, 200))
      << body << host.log();
  std::vector<std::string> outputs = RunQueries(host, queries);
  // The values the README shows beside its commands.
  EXPECT_NE(outputs[0].find("\"value\":\"48.1173\""), std::string::npos) << outputs[0];
  EXPECT_NE(outputs[2].find("\"value\":\"22\""), std::string::npos) << outputs[2];
  EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace

namespace {

// ./kv's own mistakes and kvhost's reasons as a user sees them: one line each, unescaped,
// without curl's own error line, and a failing exit code.
TEST(KvScript, ArgumentMistakesAndReasonsAreOneClearLine) {
  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\n")) << host.log();
  const std::string url = "KV_URL=http://127.0.0.1:" + std::to_string(host.port()) + " ";
  const std::pair<std::string, std::string> cases[] = {
      {url + "./kv get a b", "kv: error: usage: ./kv get NAME: one name"},
      {url + "./kv get 'Bad \"q\"'", "kv: error: Bad \"q\": Unsupported: no loaded module has Bad \"q\""},
      {"KV_URL=http://127.0.0.1:1 ./kv get x", "kv: error: kvhost did not answer at http://127.0.0.1:1"},
      {"./kv deps bogus", "kv: error: unknown package set 'bogus'"},
      {"./kv run examples", "kv: error: 'examples' is a folder, not a configuration file (in it: examples/agent.conf"},
  };
  for (const auto& c : cases) {
    kvtest::RunResult r = kvtest::Run({"/bin/sh", "-c", "cd '" + SourceRoot() + "' && " + c.first}, 60000);
    EXPECT_TRUE(r.exited && r.exitCode == 1) << c.first << "\n" << r.output;
    EXPECT_NE(r.output.find(c.second), std::string::npos) << c.first << "\n" << r.output;
    EXPECT_EQ(r.output.find("curl:"), std::string::npos) << c.first << "\n" << r.output;
    // The answer above it keeps JSON's escapes; the error line has none.
    size_t error = r.output.find("kv: error:");
    ASSERT_NE(error, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(error, r.output.find('\n', error) - error).find('\\'), std::string::npos) << r.output;
  }
  EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
