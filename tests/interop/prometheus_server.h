// Test support: a real Prometheus server (Debian package prometheus) on a free loopback port,
// scraping itself every second and remote-writing to a receiver on loopback. Every wait is
// bounded; the destructor stops the server and removes its folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "http_client.h"
#include "temp_dir.h"

class PrometheusServer {
public:
  PrometheusServer();
  ~PrometheusServer();

  // Starts Prometheus remote-writing to http://127.0.0.1:receiverPort/api/v1/write; waits up
  // to timeoutMs for its web port. False when it did not come up; log() tells why.
  bool start(uint16_t receiverPort, int timeoutMs = 30000);
  // The same with another scheme and extra lines of the remote_write entry (YAML indented by
  // four spaces, e.g. "    basic_auth: {username: a, password: b}\n").
  bool start(uint16_t receiverPort, const std::string& scheme, const std::string& remoteWriteLines,
             int timeoutMs = 30000);
  void stop();

  // Before start(): one more scrape job on a loopback target ("127.0.0.1:PORT"), every second.
  void alsoScrape(const std::string& job, const std::string& target);
  // The value of an instant PromQL query with one result ("" when there is none, or when the
  // query fails), as Prometheus's HTTP API gives it.
  std::string queryValue(const std::string& promql) const;

  uint16_t port() const { return m_port; }
  std::string log() const;
  // Sum of the values of one metric family on Prometheus's own /metrics page; -1 when the
  // page cannot be fetched or has no such sample.
  double ownMetric(const std::string& name) const;

private:
  kvtest::TempDir m_dir{"kv-prometheus"};
  pid_t m_pid = -1;
  uint16_t m_port = 0;
  std::string m_extraJobs;
};

using kvtest::FreeLoopbackPort;
