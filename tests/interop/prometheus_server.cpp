/*
 * Runs a real Prometheus as a child process for tests. start() writes prometheus.yml into the
 * temporary folder (a self-scrape job every second, any jobs added earlier by alsoScrape(), and
 * one remote_write entry to the receiver), spawns the binary with its log in that folder and polls
 * /-/ready until it answers. queryValue() and ownMetric() read back through Prometheus's HTTP API
 * and its own /metrics page on the same port. stop() resets m_pid to -1, so the destructor can
 * call it again after an explicit stop.
 */
#include "prometheus_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "child_process.h"
#include "kvhost_json.h"

using kvtest::HttpGet;

PrometheusServer::PrometheusServer() = default;

PrometheusServer::~PrometheusServer() { stop(); }

bool PrometheusServer::start(uint16_t receiverPort, int timeoutMs) {
  return start(receiverPort, "http", "", timeoutMs);
}

bool PrometheusServer::start(uint16_t receiverPort, const std::string& scheme, const std::string& remoteWriteLines,
                             int timeoutMs) {
  // Fails before anything is spawned when the folder could not be made or the binary is missing;
  // m_pid stays -1, so stop() does nothing.
  if (!m_dir.ok() || access("/usr/bin/prometheus", X_OK) != 0) return false;
  // Chosen before the config is written because the self-scrape target and the web listen address
  // must name the same port.
  m_port = FreeLoopbackPort();
  std::string port = std::to_string(m_port);
  // alsoScrape() only counts when called before this, since m_extraJobs is read only here.
  const bool written =
      kvtest::WriteFile(m_dir.file("prometheus.yml"),
                        "global: {scrape_interval: 1s, scrape_timeout: 1s}\n"
                        "scrape_configs:\n"
                        "  - job_name: prometheus\n"
                        "    static_configs: [{targets: ['127.0.0.1:" +
                            port +
                            "']}]\n" + m_extraJobs +
                            "remote_write:\n"
                            "  - url: " +
                            scheme + "://127.0.0.1:" + std::to_string(receiverPort) +
                            "/api/v1/write\n"
                            "    remote_timeout: 5s\n"
                            "    queue_config: {max_samples_per_send: 500, batch_send_deadline: 1s, max_backoff: 1s}\n"
                            "    metadata_config: {send: true, send_interval: 2s}\n" +
                            remoteWriteLines);
  if (!written) return false;
  m_pid = kvtest::Spawn({"/usr/bin/prometheus", "--config.file=" + m_dir.file("prometheus.yml"),
                         "--storage.tsdb.path=" + m_dir.file("data"), "--web.listen-address=127.0.0.1:" + port},
                        m_dir.file("prometheus.log"));
  if (m_pid < 0) return false;
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    std::string body;
    if (HttpGet("http://127.0.0.1:" + port + "/-/ready", &body, 5000) == 200) return true;
    // A child that has already exited is reaped here, so log() can show why it failed, and m_pid
    // is cleared so stop() sends no signal.
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    usleep(100 * 1000);
  }
  return false;
}

void PrometheusServer::stop() {
  if (m_pid <= 0) return;
  kvtest::Stop(m_pid, SIGTERM, 10000);
  m_pid = -1;
}

void PrometheusServer::alsoScrape(const std::string& job, const std::string& target) {
  m_extraJobs += "  - job_name: " + job + "\n    static_configs: [{targets: ['" + target + "']}]\n";
}

std::string PrometheusServer::queryValue(const std::string& promql) const {
  std::string body;
  if (HttpGet("http://127.0.0.1:" + std::to_string(m_port) + "/api/v1/query?query=" + kvtest::UrlEncode(promql), &body,
              5000) != 200)
    return "";
  kvtest::Json j = kvtest::ParseJson(body);
  json_t* result = json_object_get(json_object_get(j.get(), "data"), "result");
  // Zero or several series both give "", so the query has to select exactly one.
  if (json_array_size(result) != 1) return "";
  // An instant vector sample is [time, "value"].
  json_t* value = json_array_get(json_object_get(json_array_get(result, 0), "value"), 1);
  return json_is_string(value) ? json_string_value(value) : "";
}

std::string PrometheusServer::log() const { return kvtest::ReadFile(m_dir.file("prometheus.log")); }

double PrometheusServer::ownMetric(const std::string& name) const {
  std::string body;
  if (HttpGet("http://127.0.0.1:" + std::to_string(m_port) + "/metrics", &body, 5000) != 200) return -1;
  std::istringstream lines(body);
  std::string line;
  double sum = 0;
  bool found = false;
  while (std::getline(lines, line)) {
    // Keeps lines that are the name alone or the name followed by a space or '{': for "foo", "foo
    // 3" and "foo{a=\"b\"} 2" count, "foo_total 1" does not, and '#' comment lines never match.
    if (line.compare(0, name.size(), name) != 0 ||
        (line.size() > name.size() && line[name.size()] != ' ' && line[name.size()] != '{'))
      continue;
    // The value is the text after the last space, and labelled series are added together: lines
    // ending in 2 and 3 give 5.
    sum += strtod(line.c_str() + line.rfind(' ') + 1, nullptr);
    found = true;
  }
  return found ? sum : -1;
}
