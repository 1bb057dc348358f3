/*
 * ScrapeServer builds a loopback HTTP test server whose routes serve one shared exposition text in
 * several ways: plain, behind redirects or authentication, compressed, delayed, as an error status
 * or as a body of a requested size. The constructor registers every route and then starts the
 * server, with `m_ok` recording whether the start worked. The route handlers run on the server's
 * thread and read the text and the optional request hook under `m_lock`, which `setMetrics()` and
 * `onRequest()` take too. `requests()` turns the server's recorded requests into `ScrapeRequest`
 * records. TlsScrapeServer serves one fixed body at /metrics over TLS.
 */
#include "scrape_server.h"

#include <cstdlib>
#include <map>

#include "gzip.h"

using kvtest::RecordedRequest;
using kvtest::TestResponse;

namespace {

// Adds at most one response header, and only when its name is non-empty.
TestResponse Response(int status, const std::string& body, const std::string& header = "",
                      const std::string& value = "") {
  TestResponse r;
  r.status = status;
  r.body = body;
  if (!header.empty()) r.headers.push_back({header, value});
  return r;
}

// Exactly n bytes: sample lines, then a comment filling the rest.
std::string SizedBody(size_t n) {
  std::string body;
  body.reserve(n);
  while (body.size() + 16 < n && body.size() < 1000) body += "filler_total 1\n";
  body += "#";
  body.append(n > body.size() ? n - body.size() : 0, 'x');
  // Trims the surplus when n is too small for the "#" marker. For n = 0 the result is empty.
  body.resize(n);
  return body;
}

// Built once per size and served without copying: these bodies are large.
const std::string* SharedSizedBody(size_t n) {
  static std::mutex lock;
  static std::map<size_t, std::string> bodies;
  std::lock_guard<std::mutex> g(lock);
  // `std::map` references stay valid when other sizes are added later, so the returned pointer
  // stays usable. A new entry starts empty, so it fails the size check and gets built.
  std::string& b = bodies[n];
  if (b.size() != n) b = SizedBody(n);
  return &b;
}

// Skips `prefix.size()` characters without checking them. `atoi` gives 0 for a non-numeric rest,
// so "/redirect/x" serves the metrics at once.
int NumberAfter(const std::string& path, const std::string& prefix) { return atoi(path.c_str() + prefix.size()); }

}  // namespace

ScrapeServer::ScrapeServer() {
  m_server.route("/metrics", [this](const RecordedRequest&) { return metricsResponse(); });
  m_server.routePrefix("/redirect/", [this](const RecordedRequest& r) {
    const int n = NumberAfter(r.path, "/redirect/");
    if (n == 0) return Response(200, metrics());
    // /redirect/N answers N redirects in a row before the 200. For example, /redirect/8 needs
    // exactly 8 hops.
    return Response(302, "", "Location", "/redirect/" + std::to_string(n - 1));
  });
  m_server.route("/basic", [this](const RecordedRequest& r) {
    // "user:secret" in base64
    if (r.header("authorization") == "Basic dXNlcjpzZWNyZXQ=") return Response(200, metrics());
    return Response(401, "", "WWW-Authenticate", "Basic realm=\"test\"");
  });
  m_server.route("/bearer", [this](const RecordedRequest& r) {
    if (r.header("authorization") == "Bearer token") return Response(200, metrics());
    return Response(401, "", "WWW-Authenticate", "Bearer");
  });
  m_server.routePrefix(
      "/status/", [](const RecordedRequest& r) { return Response(NumberAfter(r.path, "/status/"), "error page"); });
  m_server.route("/gzip", [this](const RecordedRequest&) {
    return Response(200, kvtest::GzipCompress(metrics()), "Content-Encoding", "gzip");
  });
  m_server.routePrefix("/slow/", [this](const RecordedRequest& r) {
    TestResponse response = Response(200, metrics());
    response.delayMs = NumberAfter(r.path, "/slow/");
    return response;
  });
  m_server.routePrefix("/size/", [](const RecordedRequest& r) {
    TestResponse response;
    // 6 is the length of "/size/". `strtoull` reads sizes that do not fit in an int.
    response.sharedBody = SharedSizedBody(strtoull(r.path.c_str() + 6, nullptr, 10));
    return response;
  });
  // The tests check `ok()` before using the server, since nothing is served if the start fails.
  m_ok = m_server.start();
}

TestResponse ScrapeServer::metricsResponse() const {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(m_lock);
    hook = m_hook;
  }
  if (hook) hook();
  return Response(200, metrics(), "Content-Type", "text/plain; version=0.0.4");
}

void ScrapeServer::onRequest(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hook = std::move(hook);
}

void ScrapeServer::setMetrics(const std::string& text) {
  std::lock_guard<std::mutex> g(m_lock);
  m_metrics = text;
}

std::string ScrapeServer::metrics() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_metrics;
}

std::vector<ScrapeRequest> ScrapeServer::requests() const {
  std::vector<ScrapeRequest> out;
  for (const RecordedRequest& r : m_server.requests())
    out.push_back(ScrapeRequest{r.path, r.header("accept"), r.header("user-agent"), r.header("authorization"),
                                r.header("accept-encoding"), r.startMs});
  return out;
}

TlsScrapeServer::TlsScrapeServer(const std::string& certificatePem, const std::string& keyPem,
                                 const std::string& body) {
  // The lambda captures `body` by value, so the caller's string need not outlive the server.
  m_server.route("/metrics", [body](const RecordedRequest&) {
    return Response(200, body, "Content-Type", "text/plain; version=0.0.4");
  });
  m_ok = m_server.startTls(certificatePem, keyPem);
}
