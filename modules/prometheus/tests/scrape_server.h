// A local HTTP server for scrape tests (libmicrohttpd, one thread per connection, loopback):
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
#include <mutex>
#include <string>
#include <vector>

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
  ~ScrapeServer();
  bool ok() const { return m_daemon != nullptr; }
  std::string url(const std::string& path) const;
  void setMetrics(const std::string& text);
  std::vector<ScrapeRequest> requests() const;

  // Used by the request handler.
  std::string metrics() const;
  void record(const ScrapeRequest& r);

private:
  struct MHD_Daemon* m_daemon = nullptr;
  uint16_t m_port = 0;
  mutable std::mutex m_lock;
  std::string m_metrics;
  std::vector<ScrapeRequest> m_requests;
};
