// Local scrape endpoints for the scrape tests, on the test kit's HTTP(S) server (loopback).
// ScrapeServer (HTTP):
//   /metrics          the exposition text set with setMetrics()
//   /redirect/N       302 to /redirect/N-1; /redirect/0 serves /metrics
//   /basic            /metrics behind basic authentication (user "user", password "secret")
//   /bearer           /metrics behind bearer token "token"
//   /status/N         answers status N
//   /gzip             /metrics compressed with Content-Encoding gzip
//   /slow/MS          /metrics after MS milliseconds
//   /size/N           a body of exactly N bytes of exposition text
// It records the start time, path and headers of every request.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "test_http_server.h"

struct ScrapeRequest {
  std::string path;
  std::string accept;
  std::string userAgent;
  std::string authorization;
  std::string acceptEncoding;
  uint64_t startMs;  // monotonic clock
};

class ScrapeServer {
public:
  ScrapeServer();
  // The server goes first: a request still being answered reads the members below.
  ~ScrapeServer() { m_server.stop(); }
  bool ok() const { return m_ok; }
  std::string url(const std::string& path) const { return m_server.url(path); }
  void setMetrics(const std::string& text);
  std::vector<ScrapeRequest> requests() const;
  std::vector<kvtest::RecordedRequest> rawRequests() const { return m_server.requests(); }
  // Runs on the server's thread for each /metrics request, while the client waits for it.
  void onRequest(std::function<void()> hook);

private:
  std::string metrics() const;
  kvtest::TestResponse metricsResponse() const;

  kvtest::TestHttpServer m_server;
  bool m_ok = false;
  mutable std::mutex m_lock;
  std::string m_metrics;
  std::function<void()> m_hook;
};

// HTTPS on 127.0.0.1 with this certificate and key, answering /metrics with `body`.
class TlsScrapeServer {
public:
  TlsScrapeServer(const std::string& certificatePem, const std::string& keyPem, const std::string& body);
  bool ok() const { return m_ok; }
  std::string url() const { return m_server.url("/metrics"); }  // "https://127.0.0.1:PORT/metrics"
  int requests() const { return static_cast<int>(m_server.requests().size()); }
  std::vector<kvtest::RecordedRequest> rawRequests() const { return m_server.requests(); }

private:
  kvtest::TestHttpServer m_server;
  bool m_ok = false;
};
