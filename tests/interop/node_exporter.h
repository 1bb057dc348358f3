// Test support: a real node exporter (Debian package prometheus-node-exporter) on a free
// loopback port, stopped by the destructor. Every wait is bounded.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "child_process.h"
#include "http_client.h"
#include "wait_until.h"

class NodeExporter {
public:
  // False when the program is not installed or did not answer within 20 seconds.
  bool start() {
    if (access("/usr/bin/prometheus-node-exporter", X_OK) != 0) return false;
    port = kvtest::FreeLoopbackPort();
    std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    m_pid = kvtest::Spawn({"/usr/bin/prometheus-node-exporter", listen}, "/dev/null");
    if (m_pid < 0) return false;
    return kvtest::WaitUntil([this] { return !page().empty(); }, 20000, 100);
  }
  ~NodeExporter() {
    if (m_pid > 0) kvtest::Stop(m_pid, SIGTERM, 5000);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/metrics"; }
  // Its metrics page now; empty when it cannot be fetched.
  std::string page() const {
    std::string body;
    return kvtest::HttpGet(url(), &body, 10000) == 200 ? body : "";
  }
  uint16_t port = 0;

private:
  pid_t m_pid = -1;
};
