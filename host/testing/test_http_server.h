// A real HTTP or HTTPS server on 127.0.0.1 for tests (libmicrohttpd, a thread per
// connection, a port chosen by the system). Tests route paths to handlers; the server
// records every request it gets.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace kvtest {

class TestCa;

struct RecordedRequest {
  std::string path;
  std::map<std::string, std::string> args;     // decoded query arguments
  std::map<std::string, std::string> headers;  // names in lower case
  uint64_t startMs = 0;                        // monotonic clock, when the request arrived
  // The client's port: requests with the same one came over the same connection.
  int clientPort = 0;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

struct TestResponse {
  int status = 200;
  std::string body;
  // Served instead of `body` without a copy, for large bodies; must outlive the server.
  const std::string* sharedBody = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;  // the answer is held back this long (cut short when the server stops)
};

class TestHttpServer {
public:
  using Handler = std::function<TestResponse(const RecordedRequest&)>;

  TestHttpServer() = default;
  ~TestHttpServer() { stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Plain HTTP.
  bool start();
  // HTTPS with the CA's "server" certificate, or with a certificate and key of the test's.
  bool start(const TestCa& ca);
  bool startTls(const std::string& certificatePem, const std::string& keyPem);
  void stop();
  int port() const { return m_port; }
  std::string url(const std::string& path) const;  // "http(s)://127.0.0.1:PORT" + path

  // Requests to exactly `path` go to the handler; then the longest matching prefix route;
  // anything else gets 404.
  void route(const std::string& path, Handler handler);
  void routePrefix(const std::string& prefix, Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();

  // Internal: called by the libmicrohttpd callback.
  TestResponse handle(const RecordedRequest& request);
  void holdBack(int delayMs);

private:
  bool startDaemon(bool tls);

  MHD_Daemon* m_daemon = nullptr;
  int m_port = 0;
  bool m_tls = false;
  std::string m_cert, m_key;  // must outlive the daemon
  mutable std::mutex m_lock;
  std::condition_variable m_stopping;
  bool m_stopped = false;
  std::map<std::string, Handler> m_routes, m_prefixRoutes;
  std::vector<RecordedRequest> m_requests;
};

// "Sat, 01 Jun 2024 12:00:00 GMT", for Date, Expires and Retry-After headers.
std::string HttpDate(int64_t unixTime);

}  // namespace kvtest
