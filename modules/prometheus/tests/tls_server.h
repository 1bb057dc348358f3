// HTTPS pieces for the scrape tests: a throw-away certificate authority made with the openssl
// command line, and a loopback libmicrohttpd server with TLS that answers every request with
// the same exposition text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// A private CA and certificates signed by it: "server" for 127.0.0.1 / localhost, "other" for an
// unrelated host name and "client" for client authentication. The files live in a temporary
// folder the destructor removes.
class TestCertificates {
public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  bool ok() const { return m_ok; }
  std::string caFile() const { return m_dir + "/ca.pem"; }
  std::string certificate(const std::string& name) const;  // PEM text of "<name>.pem"
  std::string key(const std::string& name) const;          // PEM text of "<name>.key"
  std::string path(const std::string& file) const { return m_dir + "/" + file; }  // e.g. "server.pem"

private:
  bool makeCertificate(const std::string& name, const std::string& altNames, const char* usage);
  bool m_ok = false;
  std::string m_dir;
};

class TlsScrapeServer {
public:
  // Serves `body` on 127.0.0.1 (port chosen by the system) with this certificate and key.
  TlsScrapeServer(const std::string& certificatePem, const std::string& keyPem, const std::string& body);
  ~TlsScrapeServer();
  TlsScrapeServer(const TlsScrapeServer&) = delete;
  TlsScrapeServer& operator=(const TlsScrapeServer&) = delete;
  bool ok() const { return m_port != 0; }
  std::string url() const;  // "https://127.0.0.1:PORT/metrics"
  int requests() const { return m_requests.load(); }

  // Used by the request handler.
  const std::string& body() const { return m_body; }
  void count() { m_requests++; }

private:
  struct MHD_Daemon* m_daemon = nullptr;
  uint16_t m_port = 0;
  std::string m_certificate, m_key, m_body;  // libmicrohttpd keeps pointers to the PEM texts
  std::atomic<int> m_requests{0};
};
