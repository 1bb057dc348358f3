// The kvhost examples of the READMEs run as written: every `./kv get|list|table` command of
// README.md and modules/prometheus/README.md goes through ./kv itself to kvhost started with the
// shipped examples/agent.conf, whose target "node" is a real node exporter. Only the fixed ports
// of the example (the API's, the receiver's, the node exporter's) are replaced, so that tests
// can run side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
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
  // The shipped example loads without a warning or an error.
  std::string log = host.log();
  EXPECT_EQ(log.find("*W*"), std::string::npos) << log;
  EXPECT_EQ(log.find("*E*"), std::string::npos) << log;

  std::string body;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        host.query("metric", "Prometheus.Target.Status(node)", &body);
        return kvtest::JsonString(kvtest::ParseJson(body).get(), "value") == "1";
      },
      30000, 100))
      << body << host.log();

  const std::string url = "KV_URL=http://127.0.0.1:" + std::to_string(host.port()) + " ";
  for (const std::string& q : queries) {
    kvtest::RunResult r = kvtest::Run({"/bin/sh", "-c", "cd '" + SourceRoot() + "' && " + url + q}, 60000);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << q << "\n" << r.output;
    EXPECT_NE(r.output.find("\"result\":\"Success\""), std::string::npos) << q << "\n" << r.output;
  }
  EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
