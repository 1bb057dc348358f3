// What locks the remote-write receiver down: TLS (server certificate, optionally client
// certificates verified against a CA) and request authentication (basic and/or bearer). All
// of it is off unless configured, and then the receiver behaves as a plain HTTP endpoint.
#pragma once

#include <string>

#include <microhttpd.h>

#include <kavori.h>

#include "prometheus_module.h"

struct ReceiverSecurity {
  // PEM texts read from the configured files; empty when TLS is off. libmicrohttpd keeps
  // pointers to them while the server runs, so they live in module state.
  std::string certificatePem;
  std::string keyPem;
  std::string clientCaPem;  // non-empty: every request needs a client certificate it verifies
  std::string priorities;   // GnuTLS priority string: protocol versions and cipher suites

  // Accepted credentials; empty means that scheme is not accepted. Both may be set, and then
  // either one lets a request in.
  std::string basicCredentials;  // "login:password" in UTF-8
  std::string bearerToken;

  bool tls() const { return !certificatePem.empty(); }
  bool requiresCredentials() const { return !basicCredentials.empty() || !bearerToken.empty(); }
  void clear();
};

// Written by initialisation before the server starts, read by the server thread afterwards.
extern ReceiverSecurity g_receiverSecurity;

// TLS 1.2 and 1.3 with forward-secret key exchange only ("/Prometheus/TLSPriorities" changes it).
extern const char DEFAULT_TLS_PRIORITIES[];

// Takes TLSCertificate, TLSKey, TLSClientCA, TLSPriorities, Login, Password and BearerToken of
// the configuration into `security`. False, with one error line naming the key or file and the
// reason, when the configuration cannot be used; the receiver must then not start.
bool LoadReceiverSecurity(const PrometheusSettings& settings, ReceiverSecurity* security);

// Server start: the extra flags, and the options for MHD_OPTION_ARRAY (ends with
// MHD_OPTION_END; points into `security`, which must outlive the server).
unsigned int ReceiverTlsFlags(const ReceiverSecurity& security);
const struct MHD_OptionItem* ReceiverTlsOptions(const ReceiverSecurity& security);
// "https" or "http", for log lines.
const char* ReceiverScheme(const ReceiverSecurity& security);

// Checks a request as soon as its headers are in, before any body byte is read. Returns
// MHD_YES when the request may go on; otherwise it has queued the refusal (403 for a client
// certificate that is missing or not verified, 401 with WWW-Authenticate for missing or wrong
// credentials) and `*refused` is true. Credentials are compared in constant time and never
// logged.
MHD_Result CheckRequestAccess(struct MHD_Connection* connection, const ReceiverSecurity& security, bool* refused);

// The two halves of LoadReceiverSecurity (receiver_tls.cpp, receiver_auth.cpp).
bool LoadReceiverTls(const PrometheusSettings& settings, ReceiverSecurity* security);
bool LoadReceiverCredentials(const PrometheusSettings& settings, ReceiverSecurity* security);

// The steps of CheckRequestAccess. CredentialsAccepted takes the Authorization header (null
// when absent).
bool VerifyClientCertificate(struct MHD_Connection* connection);
bool CredentialsAccepted(const char* authorization, const ReceiverSecurity& security);
MHD_Result AnswerUnauthorized(struct MHD_Connection* connection, const ReceiverSecurity& security);
