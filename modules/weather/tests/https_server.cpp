/*
 * Runs a loopback HTTPS server on libmicrohttpd for tests and builds its certificates with the
 * openssl command line. TestPki makes a temporary folder, two self-signed CAs and a server
 * certificate signed by the "ca" one, then holds the server certificate and key as PEM text.
 * TestHttpsServer::start hands that text to the daemon. Each request thread enters Answer, which
 * fills a RecordedRequest, passes it to handle (recorded and routed under m_lock), may wait in
 * holdBack, and queues the reply. stop raises m_stopped under the same lock and notifies, so
 * waiting answers end before the daemon's threads are joined.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

namespace {

// A file that cannot be opened streams nothing, so the result is empty, which TestPki treats as
// failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output is discarded; the result is true only when the shell reports exit status 0.
bool Run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A P-256 key is generated with each request, and -nodes leaves it unencrypted so the daemon can
// load it without a passphrase.
const char* const EC_KEY = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Writes dir/name.key and dir/name.pem as a self-signed certificate valid for two days; CA:TRUE
// with keyCertSign lets verifiers accept it as an issuer.
bool MakeCa(const std::string& dir, const std::string& name, const std::string& cn) {
  return Run("openssl req -x509 " + std::string(EC_KEY) + " -keyout " + dir + "/" + name + ".key -out " + dir + "/" +
             name + ".pem -days 2 -subj '/CN=" + cn + "' -addext basicConstraints=critical,CA:TRUE" +
             " -addext keyUsage=critical,keyCertSign,cRLSign");
}

bool MakeServerCertificate(const std::string& dir) {
  std::ofstream ext(dir + "/server.ext");
  ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
         "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  ext.close();
  return Run("openssl req " + std::string(EC_KEY) + " -keyout " + dir + "/server.key -out " + dir +
             "/server.csr -subj '/CN=127.0.0.1'") &&
         Run("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
             "/ca.key -CAcreateserial -out " + dir + "/server.pem -days 2 -extfile " + dir + "/server.ext");
}

// Iterator for libmicrohttpd: a null key or value is stored as "", a repeated name keeps its last
// value, and MHD_YES continues the walk.
MHD_Result CollectValue(void* context, MHD_ValueKind, const char* key, const char* value) {
  auto* map = static_cast<std::map<std::string, std::string>*>(context);
  std::string name = key != nullptr ? key : "";
  (*map)[name] = value != nullptr ? value : "";
  return MHD_YES;
}

// Lower-cases names so RecordedRequest::header works regardless of case, e.g. "If-Modified-Since"
// becomes "if-modified-since".
MHD_Result CollectHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
  auto* map = static_cast<std::map<std::string, std::string>*>(context);
  std::string name = key != nullptr ? key : "";
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  (*map)[name] = value != nullptr ? value : "";
  return MHD_YES;
}

// Method and upload data are ignored; a reply is queued on the first call for every URL.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*, const char*,
                  size_t*, void**) {
  auto* server = static_cast<TestHttpsServer*>(cls);
  RecordedRequest request;
  request.path = url;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectValue, &request.args);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
  TestResponse answer = server->handle(request);
  // The wait runs on this connection's thread, so other connections are still served; stop cuts it
  // short.
  if (answer.delayMs > 0) server->holdBack(answer.delayMs);

  MHD_Response* response =
      MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  for (const auto& h : answer.headers) MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
  MHD_Result rc = MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
  // Only this function's reference is dropped; the queued response stays with the connection.
  MHD_destroy_response(response);
  return rc;
}

}  // namespace

TestPki::TestPki() {
  char tmpl[] = "/tmp/kv-weather-pki-XXXXXX";
  // On failure m_dir stays empty, so the destructor deletes nothing and ok() stays false.
  if (mkdtemp(tmpl) == nullptr) return;
  m_dir = tmpl;
  m_caFile = m_dir + "/ca.pem";
  m_otherCaFile = m_dir + "/other.pem";
  // "ca" must exist before the server certificate, which it signs; "other" signs nothing.
  if (!MakeCa(m_dir, "ca", "Weather Test CA") || !MakeCa(m_dir, "other", "Unrelated Test CA") ||
      !MakeServerCertificate(m_dir))
    return;
  m_certPem = ReadFile(m_dir + "/server.pem");
  m_keyPem = ReadFile(m_dir + "/server.key");
  m_ok = !m_certPem.empty() && !m_keyPem.empty();
}

TestPki::~TestPki() {
  // Removes the whole folder, including private keys, CSR, serial and extension files.
  if (!m_dir.empty()) Run("rm -rf '" + m_dir + "'");
}

// Fails without a usable PKI or when libmicrohttpd lacks TLS support.
bool TestHttpsServer::start(const TestPki& pki) {
  if (!pki.ok() || MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) return false;
  // Kept in members because the daemon is given their c_str() pointers for its lifetime.
  m_cert = pki.certPem();
  m_key = pki.keyPem();
  // Reset so a server started again after stop does not skip its delays.
  m_stopped = false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, read back after the daemon starts.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One thread per connection keeps a delayed answer from stalling other requests; idle
  // connections close after 10 seconds.
  m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_TLS, 0, nullptr,
                              nullptr, Answer, this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_HTTPS_MEM_KEY,
                              m_key.c_str(), MHD_OPTION_HTTPS_MEM_CERT, m_cert.c_str(), MHD_OPTION_CONNECTION_TIMEOUT,
                              10u, MHD_OPTION_END);
  if (m_daemon == nullptr) return false;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
  m_port = info != nullptr ? info->port : 0;
  return m_port != 0;
}

void TestHttpsServer::stop() {
  // Does nothing when not running, so the destructor may follow an explicit stop.
  if (m_daemon == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
  }
  // Waking held-back answers first lets MHD_stop_daemon return without waiting out their delays.
  m_stopping.notify_all();
  MHD_stop_daemon(m_daemon);
  m_daemon = nullptr;
}

std::string TestHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestHttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Exact path match without the query string; a second route for a path replaces the first.
  m_routes[path] = std::move(handler);
}

std::vector<RecordedRequest> TestHttpsServer::requests() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // A copy, so callers may iterate without holding the lock.
  return m_requests;
}

std::vector<RecordedRequest> TestHttpsServer::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> result;
  for (const RecordedRequest& r : requests())
    if (r.path == path) result.push_back(r);
  return result;
}

void TestHttpsServer::clearRequests() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_requests.clear();
}

// Every request is recorded, including 404s. The handler is copied under the lock and called
// outside it, so it may call route or requests without deadlock.
TestResponse TestHttpsServer::handle(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(request);
    auto it = m_routes.find(request.path);
    if (it != m_routes.end()) handler = it->second;
  }
  if (!handler) {
    TestResponse notFound;
    notFound.status = 404;
    notFound.body = "not found";
    return notFound;
  }
  return handler(request);
}

void TestHttpsServer::holdBack(int delayMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // Returns after delayMs or once m_stopped is set; the predicate also covers a stop that came
  // before the wait began.
  m_stopping.wait_for(guard, std::chrono::milliseconds(delayMs), [this] { return m_stopped; });
}

// Formats in UTC, e.g. 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm broken;
  gmtime_r(&t, &broken);
  char text[64];
  strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &broken);
  return text;
}

std::string GzipCompress(const std::string& data) {
  z_stream z = {};
  // windowBits 31 is 15 plus 16, selecting a gzip header and trailer instead of zlib's; an init
  // failure yields "".
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  // deflateBound plus a margin lets one Z_FINISH call produce all output; the string is then cut
  // to total_out.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
