// Request authentication of the remote-write receiver: basic authentication with the
// configured login and password, and/or a bearer token, checked on the Authorization header.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include <gnutls/gnutls.h>

#include <kv_net.h>

#include "prometheus.h"
#include "receiver_security.h"

namespace {

const char UNAUTHORIZED_TEXT[] = "Unauthorized";

std::string Utf8(const wchar_t* text) {
  char* utf8 = UTF8StringFromWideString(text);
  std::string result = utf8 != nullptr ? utf8 : "";
  free(utf8);
  return result;
}

// Compares the SHA-256 digests of both texts: the time taken depends neither on where the
// texts differ nor on the length of the secret.
bool SecretsEqual(const char* given, size_t givenSize, const std::string& expected) {
  uint8_t a[SHA256_DIGEST_SIZE], b[SHA256_DIGEST_SIZE];
  CalculateSHA256Hash(given, givenSize, a);
  CalculateSHA256Hash(expected.data(), expected.size(), b);
  volatile uint8_t difference = 0;
  for (size_t i = 0; i < SHA256_DIGEST_SIZE; i++) difference |= a[i] ^ b[i];
  return difference == 0 && !expected.empty();
}

// The header's credentials after "<scheme> " (scheme compared without case, as HTTP wants), or
// null when the header uses another scheme.
const char* SchemeValue(const char* header, const char* scheme) {
  size_t length = strlen(scheme);
  if (strncasecmp(header, scheme, length) != 0 || header[length] != ' ') return nullptr;
  const char* value = header + length;
  while (*value == ' ') value++;
  return value;
}

bool BasicAccepted(const char* encoded, const std::string& expected) {
  gnutls_datum_t in{reinterpret_cast<unsigned char*>(const_cast<char*>(encoded)),
                    static_cast<unsigned int>(strlen(encoded))};
  gnutls_datum_t decoded{nullptr, 0};
  if (in.size == 0 || gnutls_base64_decode2(&in, &decoded) < 0) return false;
  bool equal = SecretsEqual(reinterpret_cast<const char*>(decoded.data), decoded.size, expected);
  gnutls_memset(decoded.data, 0, decoded.size);
  gnutls_free(decoded.data);
  return equal;
}

}  // namespace

bool LoadReceiverCredentials(Config* config, ReceiverSecurity* security) {
  const wchar_t* login = config->getValue(L"/Prometheus/Login", L"", 0);
  const wchar_t* password = config->getValue(L"/Prometheus/Password", L"", 0);
  const wchar_t* token = config->getValue(L"/Prometheus/BearerToken", L"", 0);
  if (*login == 0 && *password != 0) {
    // Ignoring the password would leave the receiver open while its owner thinks it is not.
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Password is set but Login is not");
    return false;
  }
  if (*login != 0) {
    if (wcschr(login, L':') != nullptr) {
      kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Login must not contain \":\"");
      return false;
    }
    wchar_t plain[256];
    if (!DecryptPasswordW(login, password, plain, 256)) plain[0] = 0;
    security->basicCredentials = Utf8(login) + ":" + Utf8(plain);
    explicit_bzero(plain, sizeof(plain));
  }
  security->bearerToken = Utf8(token);
  return true;
}

bool CredentialsAccepted(const char* authorization, const ReceiverSecurity& security) {
  if (authorization == nullptr) return false;
  const char* value;
  if (!security.basicCredentials.empty() && (value = SchemeValue(authorization, "Basic")) != nullptr)
    return BasicAccepted(value, security.basicCredentials);
  if (!security.bearerToken.empty() && (value = SchemeValue(authorization, "Bearer")) != nullptr)
    return SecretsEqual(value, strlen(value), security.bearerToken);
  return false;
}

// Answered before the body is read: the request's data is never decoded or buffered.
MHD_Result AnswerUnauthorized(struct MHD_Connection* connection, const ReceiverSecurity& security) {
  struct MHD_Response* response = MHD_create_response_from_buffer(
      sizeof(UNAUTHORIZED_TEXT) - 1, const_cast<char*>(UNAUTHORIZED_TEXT), MHD_RESPMEM_PERSISTENT);
  if (!security.basicCredentials.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                            "Basic realm=\"Kavori remote write\", charset=\"UTF-8\"");
  if (!security.bearerToken.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer realm=\"Kavori remote write\"");
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_UNAUTHORIZED, response);
  MHD_destroy_response(response);
  return result;
}
