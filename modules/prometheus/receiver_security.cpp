// The receiver's access rules as one step of request handling; their two mechanisms live in
// receiver_tls.cpp and receiver_auth.cpp.
#include "receiver_security.h"

#include <gnutls/gnutls.h>

#include "prometheus_module.h"

ReceiverSecurity g_receiverSecurity;

namespace {

const char CERTIFICATE_REFUSED_TEXT[] = "Client certificate required";

// The bytes are zeroed with GnuTLS's memset before the string is emptied, so clearing does not
// leave the secret in the buffer; an empty string has size 0 and nothing is written.
void Wipe(std::string* secret) {
  gnutls_memset(&(*secret)[0], 0, secret->size());
  secret->clear();
}

MHD_Result AnswerForbidden(struct MHD_Connection* connection) {
  // The static text is passed as persistent memory, and the response is destroyed right after
  // queueing; the queued answer keeps its own reference.
  struct MHD_Response* response = MHD_create_response_from_buffer(
      sizeof(CERTIFICATE_REFUSED_TEXT) - 1, const_cast<char*>(CERTIFICATE_REFUSED_TEXT), MHD_RESPMEM_PERSISTENT);
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_FORBIDDEN, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

// Only the key and the two credentials are wiped; the certificate, the CA and the priorities are
// not secret and are just cleared.
void ReceiverSecurity::clear() {
  certificatePem.clear();
  Wipe(&keyPem);
  clientCaPem.clear();
  priorities.clear();
  Wipe(&basicCredentials);
  Wipe(&bearerToken);
}

// Cleared first so nothing of an earlier load survives; credentials are loaded only if TLS loaded,
// and any failure clears everything again, so a half-filled state never remains.
bool LoadReceiverSecurity(const PrometheusSettings& settings, ReceiverSecurity* security) {
  security->clear();
  if (LoadReceiverTls(settings, security) && LoadReceiverCredentials(settings, security)) return true;
  security->clear();
  return false;
}

MHD_Result CheckRequestAccess(struct MHD_Connection* connection, const ReceiverSecurity& security, bool* refused) {
  *refused = false;
  // The client certificate is checked before credentials, so a request without one gets 403 even
  // with valid credentials; each check runs only when configured.
  if (!security.clientCaPem.empty() && !VerifyClientCertificate(connection)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"Request refused: client certificate missing or not verified");
    *refused = true;
    return AnswerForbidden(connection);
  }
  if (security.requiresCredentials() &&
      !CredentialsAccepted(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION),
                           security)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"Request refused: missing or wrong credentials");
    *refused = true;
    return AnswerUnauthorized(connection, security);
  }
  return MHD_YES;
}
