// A real HTTPS server on 127.0.0.1 for the weather tests (libmicrohttpd with TLS), with a test
// CA and server certificate made by openssl at run time.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

// A private CA, a server certificate for 127.0.0.1/localhost signed by it, and a second,
// unrelated CA (to provoke verification failures). Files live in a temporary folder that
// the destructor removes.
class TestPki {
public:
  TestPki();
  ~TestPki();
  bool ok() const { return m_ok; }
  const std::string& caFile() const { return m_caFile; }
  const std::string& otherCaFile() const { return m_otherCaFile; }
  const std::string& certPem() const { return m_certPem; }
  const std::string& keyPem() const { return m_keyPem; }
  const std::string& dir() const { return m_dir; }

private:
  bool m_ok = false;
  std::string m_dir, m_caFile, m_otherCaFile, m_certPem, m_keyPem;
};

struct RecordedRequest {
  std::string path;
  std::map<std::string, std::string> args;     // decoded query arguments
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

struct TestResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;  // the answer is held back this long (cut short when the server stops)
};

class TestHttpsServer {
public:
  using Handler = std::function<TestResponse(const RecordedRequest&)>;

  TestHttpsServer() = default;
  ~TestHttpsServer() { stop(); }
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  // Listens on 127.0.0.1 with a port chosen by the system.
  bool start(const TestPki& pki);
  void stop();
  int port() const { return m_port; }
  std::string url(const std::string& path) const;  // "https://127.0.0.1:PORT" + path

  // Requests to `path` go to handler; unknown paths get 404.
  void route(const std::string& path, Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();

  // Internal: called by the libmicrohttpd callback.
  TestResponse handle(const RecordedRequest& request);
  void holdBack(int delayMs);

private:
  MHD_Daemon* m_daemon = nullptr;
  int m_port = 0;
  std::string m_cert, m_key;  // must outlive the daemon
  mutable std::mutex m_lock;
  std::condition_variable m_stopping;
  bool m_stopped = false;
  std::map<std::string, Handler> m_routes;
  std::vector<RecordedRequest> m_requests;
};

// Helpers for handlers.
std::string HttpDate(int64_t unixTime);  // "Sat, 01 Jun 2024 12:00:00 GMT"
std::string GzipCompress(const std::string& data);
