// TLS of the remote-write receiver: the PEM files are read and checked with GnuTLS (the library
// libmicrohttpd's TLS runs on) before the server starts, so that a bad file is reported by
// name and reason instead of as a server that does not start; client certificates are
// verified per request against the configured CA.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "prometheus_module.h"
#include "receiver_security.h"

// GnuTLS's forward-secret suites (ECDHE and DHE key exchange, every TLS 1.3 suite), and of
// the protocol versions only TLS 1.3 and 1.2.
const char DEFAULT_TLS_PRIORITIES[] = "PFS:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

namespace {

// A PEM file larger than this is not a certificate or key we want to parse.
constexpr long MAX_PEM_FILE_SIZE = 1024 * 1024;

std::string Utf8(const wchar_t* text) {
  char* utf8 = UTF8StringFromWideString(text);
  std::string result = utf8 != nullptr ? utf8 : "";
  free(utf8);
  return result;
}

bool ReadPemFile(const wchar_t* what, const wchar_t* path, std::string* content) {
  std::string name = Utf8(path);
  FILE* file = fopen(name.c_str(), "rb");
  const char* reason = nullptr;
  if (file == nullptr) {
    reason = strerror(errno);
  } else {
    char buffer[16384];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0 && content->size() <= MAX_PEM_FILE_SIZE)
      content->append(buffer, n);
    if (ferror(file))
      reason = strerror(errno);
    else if (content->size() > MAX_PEM_FILE_SIZE)
      reason = "file too large";
    else if (content->empty())
      reason = "file is empty";
    fclose(file);
  }
  if (reason == nullptr) return true;
  kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Cannot read %s file %s (%hs)", what, path, reason);
  return false;
}

gnutls_datum_t Datum(const std::string& text) {
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                        static_cast<unsigned int>(text.size())};
}

// Number of certificates in a PEM text, or a negative GnuTLS error.
int CountCertificates(const std::string& pem) {
  gnutls_x509_crt_t* list = nullptr;
  unsigned int count = 0;
  gnutls_datum_t data = Datum(pem);
  int rc = gnutls_x509_crt_list_import2(&list, &count, &data, GNUTLS_X509_FMT_PEM, 0);
  if (rc < 0) return rc;
  for (unsigned int i = 0; i < count; i++) gnutls_x509_crt_deinit(list[i]);
  gnutls_free(list);
  return static_cast<int>(count);
}

int CheckPrivateKey(const std::string& pem) {
  gnutls_x509_privkey_t key;
  int rc = gnutls_x509_privkey_init(&key);
  if (rc < 0) return rc;
  gnutls_datum_t data = Datum(pem);
  rc = gnutls_x509_privkey_import2(key, &data, GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_x509_privkey_deinit(key);
  return rc;
}

// The pair as the server will load it: this is where a key that does not belong to the
// certificate shows.
int CheckKeyPair(const std::string& certificate, const std::string& key) {
  gnutls_certificate_credentials_t credentials;
  int rc = gnutls_certificate_allocate_credentials(&credentials);
  if (rc < 0) return rc;
  gnutls_datum_t c = Datum(certificate), k = Datum(key);
  rc = gnutls_certificate_set_x509_key_mem2(credentials, &c, &k, GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_certificate_free_credentials(credentials);
  return rc;
}

bool ReportUnusable(const wchar_t* what, const wchar_t* path, int rc) {
  kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Cannot use %s file %s (%hs)", what, path,
                  rc == 0 ? "no certificate found" : gnutls_strerror(rc));
  return false;
}

// Checked here so that a mistyped string is reported by key and position; the server would
// only fail to start.
bool LoadPriorities(const PrometheusSettings& settings, ReceiverSecurity* security) {
  security->priorities = Utf8(settings.tlsPriorities.c_str());
  if (security->priorities.empty()) security->priorities = DEFAULT_TLS_PRIORITIES;
  gnutls_priority_t cache;
  const char* errorAt = nullptr;
  int rc = gnutls_priority_init(&cache, security->priorities.c_str(), &errorAt);
  if (rc == GNUTLS_E_SUCCESS) {
    gnutls_priority_deinit(cache);
    return true;
  }
  kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"TLSPriorities is not a valid GnuTLS priority string (%hs at \"%hs\")",
                  gnutls_strerror(rc), errorAt != nullptr ? errorAt : "");
  return false;
}

bool LoadClientCa(const wchar_t* path, ReceiverSecurity* security) {
  if (!ReadPemFile(L"TLS client CA", path, &security->clientCaPem)) return false;
  int count = CountCertificates(security->clientCaPem);
  return count > 0 || ReportUnusable(L"TLS client CA", path, count);
}

}  // namespace

bool LoadReceiverTls(const PrometheusSettings& settings, ReceiverSecurity* security) {
  const wchar_t* certificate = settings.tlsCertificate.c_str();
  const wchar_t* key = settings.tlsKey.c_str();
  const wchar_t* clientCa = settings.tlsClientCa.c_str();
  if (*certificate == 0 && *key == 0 && *clientCa == 0) return true;
  if (*certificate == 0 || *key == 0) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG,
                    L"TLS needs both TLSCertificate and TLSKey (TLSClientCA needs them too)");
    return false;
  }
  if (!ReadPemFile(L"TLS certificate", certificate, &security->certificatePem) ||
      !ReadPemFile(L"TLS key", key, &security->keyPem))
    return false;
  int rc = CountCertificates(security->certificatePem);
  if (rc <= 0) return ReportUnusable(L"TLS certificate", certificate, rc);
  if ((rc = CheckPrivateKey(security->keyPem)) < 0) return ReportUnusable(L"TLS key", key, rc);
  if ((rc = CheckKeyPair(security->certificatePem, security->keyPem)) < 0) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"TLS key file %s does not fit certificate file %s (%hs)", key,
                    certificate, gnutls_strerror(rc));
    return false;
  }
  return LoadPriorities(settings, security) && (*clientCa == 0 || LoadClientCa(clientCa, security));
}

unsigned int ReceiverTlsFlags(const ReceiverSecurity& security) { return security.tls() ? MHD_USE_TLS : 0; }

const struct MHD_OptionItem* ReceiverTlsOptions(const ReceiverSecurity& security) {
  // Filled on the initialising thread before the server starts; read by MHD_start_daemon.
  static struct MHD_OptionItem options[5];
  int n = 0;
  if (security.tls()) {
    options[n++] = {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(security.certificatePem.c_str())};
    options[n++] = {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(security.keyPem.c_str())};
    options[n++] = {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(security.priorities.c_str())};
    if (!security.clientCaPem.empty())
      options[n++] = {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(security.clientCaPem.c_str())};
  }
  options[n] = {MHD_OPTION_END, 0, nullptr};
  return options;
}

const char* ReceiverScheme(const ReceiverSecurity& security) { return security.tls() ? "https" : "http"; }

// libmicrohttpd only asks for a client certificate when given a CA; checking it is ours.
// Verification covers the chain to the CA and the validity period.
bool VerifyClientCertificate(struct MHD_Connection* connection) {
  const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr || info->tls_session == nullptr) return false;
  auto session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned int status = 0;
  if (gnutls_certificate_verify_peers2(session, &status) != GNUTLS_E_SUCCESS) return false;
  return status == 0;
}
