#include "scrape_server.h"

#include <microhttpd.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <mutex>

#include <kavori.h>

namespace {

MHD_Result Answer(struct MHD_Connection* c, unsigned int status, const std::string& body,
                  const char* header = nullptr, const char* value = nullptr) {
  struct MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (header != nullptr)
    MHD_add_response_header(r, header, value);
  MHD_Result result = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return result;
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Exactly n bytes: sample lines, then a comment filling the rest.
std::string SizedBody(size_t n) {
  std::string body;
  body.reserve(n);
  while (body.size() + 16 < n && body.size() < 1000)
    body += "filler_total 1\n";
  body += "#";
  body.append(n > body.size() ? n - body.size() : 0, 'x');
  body.resize(n);
  return body;
}

std::string Header(struct MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v != nullptr ? v : "";
}

MHD_Result Handle(void* cls, struct MHD_Connection* c, const char* url, const char*, const char*, const char*,
                  size_t*, void**) {
  auto* server = static_cast<ScrapeServer*>(cls);
  std::string path = url;
  server->record(ScrapeRequest{path, Header(c, "Accept"), Header(c, "User-Agent"), Header(c, "Authorization"),
                               Header(c, "Accept-Encoding"), GetMonotonicClockMs()});
  if (path == "/metrics")
    return Answer(c, 200, server->metrics(), "Content-Type", "text/plain; version=0.0.4");
  if (path.rfind("/redirect/", 0) == 0) {
    int n = atoi(path.c_str() + 10);
    if (n == 0)
      return Answer(c, 200, server->metrics());
    return Answer(c, 302, "", "Location", ("/redirect/" + std::to_string(n - 1)).c_str());
  }
  if (path == "/basic") {
    // "user:secret" in base64
    if (Header(c, "Authorization") == "Basic dXNlcjpzZWNyZXQ=")
      return Answer(c, 200, server->metrics());
    return Answer(c, 401, "", "WWW-Authenticate", "Basic realm=\"test\"");
  }
  if (path == "/bearer") {
    if (Header(c, "Authorization") == "Bearer token")
      return Answer(c, 200, server->metrics());
    return Answer(c, 401, "", "WWW-Authenticate", "Bearer");
  }
  if (path.rfind("/status/", 0) == 0)
    return Answer(c, static_cast<unsigned int>(atoi(path.c_str() + 8)), "error page");
  if (path == "/gzip")
    return Answer(c, 200, Gzip(server->metrics()), "Content-Encoding", "gzip");
  if (path.rfind("/slow/", 0) == 0) {
    usleep(static_cast<useconds_t>(atoi(path.c_str() + 6)) * 1000);
    return Answer(c, 200, server->metrics());
  }
  if (path.rfind("/size/", 0) == 0) {
    // Built once per size and handed over without copying: these bodies are large.
    static std::mutex lock;
    static std::map<size_t, std::string> bodies;
    size_t n = strtoull(path.c_str() + 6, nullptr, 10);
    const std::string* body;
    {
      std::lock_guard<std::mutex> g(lock);
      std::string& b = bodies[n];
      if (b.size() != n)
        b = SizedBody(n);
      body = &b;
    }
    struct MHD_Response* r = MHD_create_response_from_buffer(body->size(), const_cast<char*>(body->data()), MHD_RESPMEM_PERSISTENT);
    MHD_Result result = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return result;
  }
  return Answer(c, 404, "not found");
}

}  // namespace

ScrapeServer::ScrapeServer() {
  SockAddrBuffer sa;
  InetAddress::parse(L"127.0.0.1").fillSockAddr(&sa, 0);
  m_daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr,
                              Handle, this, MHD_OPTION_SOCK_ADDR, &sa.sa, MHD_OPTION_END);
  if (m_daemon == nullptr)
    return;
  const union MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
  m_port = info != nullptr ? info->port : 0;
}

ScrapeServer::~ScrapeServer() {
  if (m_daemon != nullptr)
    MHD_stop_daemon(m_daemon);
}

std::string ScrapeServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void ScrapeServer::setMetrics(const std::string& text) {
  std::lock_guard<std::mutex> g(m_lock);
  m_metrics = text;
}

std::string ScrapeServer::metrics() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_metrics;
}

void ScrapeServer::record(const ScrapeRequest& r) {
  std::lock_guard<std::mutex> g(m_lock);
  m_requests.push_back(r);
}

std::vector<ScrapeRequest> ScrapeServer::requests() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}
