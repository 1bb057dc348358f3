/*
 * Runs a libmicrohttpd daemon on the loopback address with a port picked by the system. Each
 * request goes through Answer, which records it via handle(), where a handler is chosen by exact
 * path and then by longest prefix, and then may hold the answer back. Routes, recorded requests
 * and the stop flag share one mutex. stop() sets the flag and wakes held-back answers before
 * stopping the daemon, so a long delay ends early instead of stalling the shutdown. Every start
 * calls stop() first, so a server can be restarted.
 */
#include "test_http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cctype>
#include <chrono>
#include <ctime>

#include "kv_threads.h"
#include "test_ca.h"

namespace kvtest {

namespace {

MHD_Result CollectValue(void* context, MHD_ValueKind, const char* key, const char* value) {
  auto* map = static_cast<std::map<std::string, std::string>*>(context);
  (*map)[key != nullptr ? key : ""] = value != nullptr ? value : "";
  return MHD_YES;
}

MHD_Result CollectHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
  auto* map = static_cast<std::map<std::string, std::string>*>(context);
  std::string name = key != nullptr ? key : "";
  // Lower-casing the names lets header() and hasHeader() look up names in lower case only.
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  (*map)[name] = value != nullptr ? value : "";
  return MHD_YES;
}

MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*, const char*,
                  size_t* uploadSize, void** state) {
  // The answer waits until the whole request is in (a body is read and dropped): an answer
  // queued earlier makes libmicrohttpd close the connection after it, and clients that keep
  // their connection open between requests are tested against this server.
  static int started;
  // The first call for a request comes before any body; marking *state and returning MHD_YES tells
  // libmicrohttpd to carry on.
  if (*state == nullptr) {
    *state = &started;
    return MHD_YES;
  }
  // Each body chunk is marked consumed by setting its size to 0, which drops it.
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  auto* server = static_cast<TestHttpServer*>(cls);
  RecordedRequest request;
  request.path = url;
  request.startMs = GetMonotonicClockMs();
  const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  // Only IPv4 peers give a port; for others clientPort stays 0.
  if (client != nullptr && client->client_addr != nullptr && client->client_addr->sa_family == AF_INET)
    request.clientPort = ntohs(reinterpret_cast<const sockaddr_in*>(client->client_addr)->sin_port);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectValue, &request.args);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
  TestResponse answer = server->handle(request);
  // With a thread per connection, the delay stalls only this connection.
  if (answer.delayMs > 0) server->holdBack(answer.delayMs);

  const std::string& body = answer.sharedBody != nullptr ? *answer.sharedBody : answer.body;
  // A shared body is sent without copying, so it must stay alive until it is sent; a plain body is
  // copied because answer goes away when this returns.
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                      answer.sharedBody != nullptr ? MHD_RESPMEM_PERSISTENT : MHD_RESPMEM_MUST_COPY);
  for (const auto& h : answer.headers) MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
  MHD_Result rc = MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
  // Queueing keeps its own reference, so destroying here only drops this function's hold on the
  // response.
  MHD_destroy_response(response);
  return rc;
}

}  // namespace

bool TestHttpServer::start() { return startDaemon(false); }

// Fails without starting anything if the CA could not be made.
bool TestHttpServer::start(const TestCa& ca) { return ca.ok() && startTls(ca.certPem(), ca.keyPem()); }

bool TestHttpServer::startTls(const std::string& certificatePem, const std::string& keyPem) {
  // Returns false when either PEM text is empty or the linked libmicrohttpd reports no TLS
  // support.
  if (certificatePem.empty() || keyPem.empty() || MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) return false;
  m_cert = certificatePem;
  // Kept in members because the daemon reads the key and certificate through these c_str()
  // pointers while it runs.
  m_key = keyPem;
  return startDaemon(true);
}

bool TestHttpServer::startDaemon(bool tls) {
  // Stops any running daemon and clears m_stopped, so delays wait again on the new one.
  stop();
  m_tls = tls;
  m_stopped = false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // sin_port is left at 0, so the system picks a free port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A thread per connection lets delayed or slow handlers run without blocking other connections.
  unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
  if (tls)
    m_daemon = MHD_start_daemon(flags | MHD_USE_TLS, 0, nullptr, nullptr, Answer, this, MHD_OPTION_SOCK_ADDR, &address,
                                MHD_OPTION_HTTPS_MEM_KEY, m_key.c_str(), MHD_OPTION_HTTPS_MEM_CERT, m_cert.c_str(),
                                MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
  else
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, Answer, this, MHD_OPTION_SOCK_ADDR, &address,
                                MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
  if (m_daemon == nullptr) return false;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
  // The port comes from the daemon because port 0 was asked for; a port of 0 counts as failure.
  m_port = info != nullptr ? info->port : 0;
  return m_port != 0;
}

void TestHttpServer::stop() {
  // Does nothing when no daemon runs, so the destructor may call it after an explicit stop().
  if (m_daemon == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock, so a holdBack between its check and its wait cannot miss the
    // notification.
    m_stopped = true;
  }
  m_stopping.notify_all();
  // Called after waking held-back answers, so their connection threads can finish.
  MHD_stop_daemon(m_daemon);
  m_daemon = nullptr;
}

std::string TestHttpServer::url(const std::string& path) const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestHttpServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A second route for the same path replaces the first.
  m_routes[path] = std::move(handler);
}

void TestHttpServer::routePrefix(const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_prefixRoutes[prefix] = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

std::vector<RecordedRequest> TestHttpServer::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> result;
  // Filters a snapshot, so the lock is not held while copying matches.
  for (const RecordedRequest& r : requests())
    if (r.path == path) result.push_back(r);
  return result;
}

void TestHttpServer::clearRequests() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_requests.clear();
}

TestResponse TestHttpServer::handle(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before routing, so requests answered with 404 are listed too.
    m_requests.push_back(request);
    auto it = m_routes.find(request.path);
    if (it != m_routes.end()) {
      handler = it->second;
    } else {
      size_t longest = 0;
      for (const auto& p : m_prefixRoutes)
        if (request.path.compare(0, p.first.size(), p.first) == 0 && p.first.size() >= longest) {
          longest = p.first.size();
          handler = p.second;
        }
    }
  }
  // The handler was copied under the lock and runs after it is released, so a handler may call
  // route() or requests().
  if (!handler) {
    TestResponse notFound;
    notFound.status = 404;
    notFound.body = "not found";
    return notFound;
  }
  return handler(request);
}

void TestHttpServer::holdBack(int delayMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // Returns early once stop() sets m_stopped; the predicate also covers spurious wake-ups.
  m_stopping.wait_for(guard, std::chrono::milliseconds(delayMs), [this] { return m_stopped; });
}

std::string HttpDate(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm broken;
  // Broken down in UTC: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT" when the C locale names days and
  // months.
  gmtime_r(&t, &broken);
  char text[64];
  strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &broken);
  return text;
}

}  // namespace kvtest
