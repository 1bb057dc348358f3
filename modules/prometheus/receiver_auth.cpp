// Request authentication of the remote-write receiver: basic authentication with the
// configured login and password, and/or a bearer token, checked on the Authorization header.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <gnutls/gnutls.h>

#include <kv_net.h>

#include "prometheus_module.h"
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The header's credentials after "<scheme>" and blanks, with trailing blanks removed (the same
// for both schemes), or false when the header uses another scheme. The scheme is compared
// without case, as HTTP wants.
bool SchemeValue(const char* header, const char* scheme, const char** value, size_t* size) {
  size_t length = strlen(scheme);
  if (strncasecmp(header, scheme, length) != 0 || !IsBlank(header[length])) return false;
  const char* begin = header + length;
  while (IsBlank(*begin)) begin++;
  const char* end = begin + strlen(begin);
  while (end > begin && IsBlank(end[-1])) end--;
  *value = begin;
  *size = static_cast<size_t>(end - begin);
  return true;
}

bool BasicAccepted(const char* encoded, size_t size, const std::string& expected) {
  gnutls_datum_t in{reinterpret_cast<unsigned char*>(const_cast<char*>(encoded)), static_cast<unsigned int>(size)};
  gnutls_datum_t decoded{nullptr, 0};
  if (in.size == 0 || gnutls_base64_decode2(&in, &decoded) < 0) return false;
  bool equal = SecretsEqual(reinterpret_cast<const char*>(decoded.data), decoded.size, expected);
  gnutls_memset(decoded.data, 0, decoded.size);
  gnutls_free(decoded.data);
  return equal;
}

// The stored password in plain text, whatever its length: the plain text is never longer than
// what is stored (an encrypted form is longer than the password it holds), so a buffer of the
// stored length cuts nothing. False when the stored value is in the encrypted form but does not
// decrypt for this login (it would otherwise be taken as the password itself).
bool PlainPassword(const wchar_t* login, const wchar_t* stored, std::string* plain) {
  std::wstring buffer(wcslen(stored) + 1, L'\0');
  bool ok = DecryptPasswordW(login, stored, &buffer[0], buffer.size());
  ok = ok && !(wcsncmp(stored, L"$KVE1$", 6) == 0 && wcscmp(&buffer[0], stored) == 0);
  if (ok) *plain = Utf8(buffer.c_str());
  explicit_bzero(&buffer[0], buffer.size() * sizeof(wchar_t));
  return ok;
}

bool RefuseCredentials(const wchar_t* message) {
  kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"%s", message);
  return false;
}

}  // namespace

// Every mistake that would leave the receiver open, or open to an empty password, keeps it from
// starting; the messages name keys, never values.
bool LoadReceiverCredentials(const PrometheusSettings& settings, ReceiverSecurity* security) {
  const wchar_t* login = settings.login.c_str();
  const wchar_t* password = settings.password.c_str();
  const wchar_t* token = settings.bearerToken.c_str();
  if (*login == 0 && *password != 0) return RefuseCredentials(L"Password is set but Login is not");
  if (*login != 0) {
    if (wcschr(login, L':') != nullptr) return RefuseCredentials(L"Login must not contain \":\"");
    if (*password == 0) return RefuseCredentials(L"Login is set but Password is not");
    std::string plain;
    if (!PlainPassword(login, password, &plain))
      return RefuseCredentials(L"Password is in the encrypted form but does not decrypt for this Login");
    if (plain.empty()) return RefuseCredentials(L"Password is empty");
    security->basicCredentials = Utf8(login) + ":" + plain;
    explicit_bzero(&plain[0], plain.size());
  }
  security->bearerToken = Utf8(token);
  return true;
}

bool CredentialsAccepted(const char* authorization, const ReceiverSecurity& security) {
  if (authorization == nullptr) return false;
  const char* value;
  size_t size;
  if (!security.basicCredentials.empty() && SchemeValue(authorization, "Basic", &value, &size))
    return BasicAccepted(value, size, security.basicCredentials);
  if (!security.bearerToken.empty() && SchemeValue(authorization, "Bearer", &value, &size))
    return SecretsEqual(value, size, security.bearerToken);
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
