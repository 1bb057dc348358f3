/*
 * Makes a throw-away certificate authority and signed certificates with the openssl command line
 * in a temporary folder. It also runs an HTTPS server on the loopback address that answers every
 * request with one fixed body. TestCertificates builds everything in its constructor and reports
 * the outcome through ok(). certificate() and key() read the PEM files back as text, which tests
 * then hand to TlsScrapeServer. The server keeps its own copies of those texts and of the body for
 * as long as the daemon runs, and counts each request it answers.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Command output is discarded; success means system() returned 0, that is, the shell exited with
// status 0.
bool Run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened gives an empty string, which TlsScrapeServer treats as a missing
  // certificate or key.
  s << in.rdbuf();
  return s.str();
}

// Elliptic-curve keys keep the generation fast enough to do for every test.
const std::string NEW_KEY = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

MHD_Result Handle(void* cls, struct MHD_Connection* c, const char*, const char*, const char*, const char*, size_t*,
                  void**) {
  auto* server = static_cast<TlsScrapeServer*>(cls);
  // The count is taken before answering, so requests() includes every request, whatever its path
  // or method.
  server->count();
  const std::string& body = server->body();
  struct MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, "Content-Type", "text/plain; version=0.0.4");
  MHD_Result result = MHD_queue_response(c, 200, r);
  // Queuing keeps its own reference to the response, so dropping this one here does not free it
  // before it is sent.
  MHD_destroy_response(r);
  return result;
}

}  // namespace

TestCertificates::TestCertificates() {
  char dir[] = "/tmp/kv-prometheus-tls-XXXXXX";
  // Without a folder, m_dir stays empty, ok() stays false and the destructor removes nothing.
  if (mkdtemp(dir) == nullptr)
    return;
  m_dir = dir;
  // The && chain stops at the first failing command, so ok() is true only when the CA and all
  // three certificates were made.
  m_ok = Run("openssl req -x509" + NEW_KEY + " -keyout " + m_dir + "/ca.key -out " + m_dir +
             "/ca.pem -days 2 -subj '/CN=Scrape Test CA' -addext basicConstraints=critical,CA:TRUE" +
             " -addext keyUsage=critical,keyCertSign,cRLSign") &&
         makeCertificate("server", "IP:127.0.0.1,DNS:localhost", "serverAuth") &&
         makeCertificate("other", "DNS:other.example", "serverAuth") &&
         makeCertificate("client", "DNS:client.example", "clientAuth");
}

TestCertificates::~TestCertificates() {
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

bool TestCertificates::makeCertificate(const std::string& name, const std::string& altNames, const char* usage) {
  const std::string base = m_dir + "/" + name;
  std::ofstream ext(base + ".ext");
  // The extension file gives the subject alternative names, marks the certificate as not a CA, and
  // limits its extended key usage to the one purpose passed in.
  ext << "subjectAltName=" << altNames << "\nbasicConstraints=CA:FALSE\n"
      << "keyUsage=critical,digitalSignature\nextendedKeyUsage=" << usage << "\n";
  ext.close();
  // First a key and signing request, then the CA signs it. -CAcreateserial writes a serial file
  // into the same folder, which the destructor removes along with the rest.
  return Run("openssl req" + NEW_KEY + " -keyout " + base + ".key -out " + base + ".csr -subj '/CN=" + name + "'") &&
         Run("openssl x509 -req -in " + base + ".csr -CA " + m_dir + "/ca.pem -CAkey " + m_dir +
             "/ca.key -CAcreateserial -out " + base + ".pem -days 2 -extfile " + base + ".ext");
}

std::string TestCertificates::certificate(const std::string& name) const { return ReadFile(m_dir + "/" + name + ".pem"); }

std::string TestCertificates::key(const std::string& name) const { return ReadFile(m_dir + "/" + name + ".key"); }

TlsScrapeServer::TlsScrapeServer(const std::string& certificatePem, const std::string& keyPem, const std::string& body)
    : m_certificate(certificatePem), m_key(keyPem), m_body(body) {
  // With no certificate, no key, or no TLS support in libmicrohttpd, the daemon is never started,
  // m_port stays 0 and ok() reports false.
  if (m_certificate.empty() || m_key.empty() || MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
    return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port argument 0 with a loopback socket address lets the system choose a free port, read back
  // below. The PEM options point into members, so those members must outlive the daemon.
  m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_TLS, 0,
                              nullptr, nullptr, Handle, this, MHD_OPTION_SOCK_ADDR, &address,
                              MHD_OPTION_HTTPS_MEM_KEY, m_key.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
                              m_certificate.c_str(), MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
  if (m_daemon == nullptr)
    return;
  const union MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
  // A port that cannot be read leaves 0, which also makes ok() false.
  m_port = info != nullptr ? info->port : 0;
}

TlsScrapeServer::~TlsScrapeServer() {
  if (m_daemon != nullptr)
    MHD_stop_daemon(m_daemon);
}

// For a server that did not start, this gives port 0.
std::string TlsScrapeServer::url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/metrics"; }
