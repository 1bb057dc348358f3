// NETCONFSession: connection set-up (SSH, authentication, subsystem, hello) and tear-down.
#include "netconf_session.h"

#include "host_key_policy.h"
#include "netconf_module.h"
#include "ssh_algorithms.h"
#include "ssh_timeouts.h"

#include <cstdarg>

namespace {

// Login and password go to libssh as UTF-8, at most 256 bytes.
void ToUtf8(const wchar_t* text, char* buffer, size_t size) {
  // The buffer is always left as a string, and empty when there is no text.
  buffer[0] = 0;
  if (text != nullptr) ucs4_to_utf8(text, -1, buffer, size);
}

}  // namespace

NETCONFSession::NETCONFSession(const InetAddress& address, uint16_t port, uint32_t sessionNumber)
    : m_sessionNumber(sessionNumber),
      m_address(address),
      m_port(port),
      m_sshSession(nullptr),
      m_channel(nullptr),
      m_decoder(NETCONF_VERSION_1_0, NETCONF_MAX_MESSAGE_SIZE),
      m_netconfSessionId(0),
      m_lastMessageId(0),
      m_lastActivity(0),
      m_busy(false),
      m_requestSent(false),
      m_broken(false) {
  address.toString(m_addressText);
  m_displayName.appendFormattedString(L"nobody@%s:%u/%u", m_addressText, static_cast<unsigned>(port), sessionNumber);
}

NETCONFSession::~NETCONFSession() { disconnect(); }

bool NETCONFSession::connect(const wchar_t* login, const wchar_t* password, const std::shared_ptr<KeyPair>& key) {
  // A session that is still set up is refused rather than replaced. Only disconnect or failConnect
  // null it.
  if (m_sshSession != nullptr) return false;
  // Cleared here, so a successful connect leaves the failure text empty.
  m_connectFailure.clear();
  m_sshSession = ssh_new();
  if (m_sshSession == nullptr) {
    setConnectFailure(L"cannot create an SSH session");
    return false;
  }

  char host[64], user[256];
  m_address.toStringA(host);
  ToUtf8(login, user, sizeof(user));
  // libssh takes the port as an int, so the uint16_t is copied.
  int port = m_port;
  // The configured milliseconds are split into the seconds and microseconds parts that the two
  // libssh time-out options take.
  SshConnectTimeout timeout = ToSshConnectTimeout(g_netconf.connectTimeout);
  ssh_options_set(m_sshSession, SSH_OPTIONS_HOST, host);
  ssh_options_set(m_sshSession, SSH_OPTIONS_PORT, &port);
  ssh_options_set(m_sshSession, SSH_OPTIONS_TIMEOUT, &timeout.seconds);
  ssh_options_set(m_sshSession, SSH_OPTIONS_TIMEOUT_USEC, &timeout.microseconds);
  ssh_options_set(m_sshSession, SSH_OPTIONS_USER, user);
  // The known-hosts options are set before ssh_connect, since that is where libssh negotiates the
  // host key.
  ApplyKnownHostsOptions(m_sshSession);
  if (!ApplySshAlgorithms(m_sshSession)) {
    setConnectFailure(L"SSH algorithms refused by libssh (%hs)", ssh_get_error(m_sshSession));
    failConnect();
    return false;
  }

  if (ssh_connect(m_sshSession) != SSH_OK) {
    const char* error = ssh_get_error(m_sshSession);
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::connect: connect to %s:%d failed (%hs)", m_addressText,
                    port, error);
    // An algorithm mismatch gets its own wording, and any other failure gets libssh's text.
    std::wstring negotiation = DescribeNegotiationFailure(error);
    if (!negotiation.empty())
      setConnectFailure(L"%s", negotiation.c_str());
    else
      setConnectFailure(L"connect failed (%hs)", error);
    failConnect();
    return false;
  }
  // Nothing (no user name, key or password) goes to a device whose key was refused.
  if (g_hostKeyPolicy == HostKeyPolicy::None) {
    logHostKey();
  } else if (!VerifyDeviceHostKey(m_sshSession, m_addressText, port)) {
    setConnectFailure(L"host key refused (HostKeyPolicy)");
    failConnect();
    return false;
  }
  // The steps short-circuit in order, and each one sets m_connectFailure when it fails. The
  // channel is freed here because failConnect frees only the SSH session.
  if (!authenticate(login, password, key) || !openChannel() || !performHandshake()) {
    if (m_channel != nullptr) {
      ssh_channel_free(m_channel);
      m_channel = nullptr;
    }
    failConnect();
    return false;
  }

  // The login is stored only on success, so matches() compares pool requests against a login that
  // actually authenticated.
  m_login = login;
  m_displayName.clear();
  m_displayName.appendFormattedString(L"%s@%s:%u/%u", login, m_addressText, static_cast<unsigned>(m_port),
                                      m_sessionNumber);
  m_lastActivity = NetconfNow();
  return true;
}

// Without a host key policy the device's key is not verified against anything (devices are
// addressed by the management server, which keeps no host keys). Its fingerprint is logged so
// that an operator can compare it with the device's own.
void NETCONFSession::logHostKey() {
  // Hashing is skipped unless the line would be logged at debug level 6.
  if (kvlog_get_debug_level_tag(NETCONF_DEBUG_TAG) < 6) return;
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(m_sshSession, &key) != SSH_OK) return;
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::connect: host key of %s:%d is %hs %hs (not verified)",
                    m_addressText, static_cast<int>(m_port), ssh_key_type_to_char(ssh_key_type(key)),
                    fingerprint != nullptr ? fingerprint : "?");
    ssh_string_free_char(fingerprint);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
}

// On failure after ssh_channel_new, m_channel stays set, and connect frees it.
bool NETCONFSession::openChannel() {
  int port = m_port;
  m_channel = ssh_channel_new(m_sshSession);
  if (m_channel == nullptr) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::connect: cannot create channel on %s:%d", m_addressText,
                    port);
    setConnectFailure(L"cannot create channel");
    return false;
  }
  if (ssh_channel_open_session(m_channel) != SSH_OK) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::connect: cannot open channel on %s:%d (%hs)", m_addressText,
                    port, ssh_get_error(m_sshSession));
    setConnectFailure(L"cannot open channel (%hs)", ssh_get_error(m_sshSession));
    return false;
  }
  if (ssh_channel_request_subsystem(m_channel, "netconf") != SSH_OK) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::connect: netconf subsystem request on %s:%d failed (%hs)",
                    m_addressText, port, ssh_get_error(m_sshSession));
    setConnectFailure(L"netconf subsystem request failed (%hs)", ssh_get_error(m_sshSession));
    return false;
  }
  return true;
}

void NETCONFSession::setConnectFailure(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  m_connectFailure = kv_vformat(format, args);
  va_end(args);
}

// m_channel is left alone, so callers free it first, as connect does.
void NETCONFSession::failConnect() {
  if (ssh_is_connected(m_sshSession)) ssh_disconnect(m_sshSession);
  ssh_free(m_sshSession);
  m_sshSession = nullptr;
}

// Key, then password, then keyboard-interactive: each method is tried only when the ones before it
// failed. The key is skipped when null.
bool NETCONFSession::authenticate(const wchar_t* login, const wchar_t* password, const std::shared_ptr<KeyPair>& key) {
  char user[256], secret[256];
  ToUtf8(login, user, sizeof(user));
  ToUtf8(password, secret, sizeof(secret));
  bool success = (key != nullptr && authenticateWithKey(*key, user)) || authenticateWithPassword(user, secret) ||
                 authenticateKeyboardInteractive(user, secret);
  // Only the password copy is wiped; the user name is not secret.
  explicit_bzero(secret, sizeof(secret));
  // The error text is libssh's from the last method tried.
  if (!success) setConnectFailure(L"authentication as %hs failed (%hs)", user, ssh_get_error(m_sshSession));
  return success;
}

bool NETCONFSession::authenticateWithKey(const KeyPair& key, const char* login) {
  int port = m_port;
  ssh_key publicKey = nullptr;
  // A KeyPair without a type prefix has a null publicKey and an unknown type. The import then
  // fails and authentication falls through to the password.
  if (ssh_pki_import_pubkey_base64(key.publicKey, key.keyType, &publicKey) != SSH_OK) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::authenticate: SSH public key load for %s:%d failed (%hs)",
                    m_addressText, port, ssh_get_error(m_sshSession));
    return false;
  }
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"NETCONFSession::authenticate: check if server accepts public key");
  // The public key is offered first, so the private key is parsed only when the server would
  // accept it.
  int rc = ssh_userauth_try_publickey(m_sshSession, nullptr, publicKey);
  ssh_key_free(publicKey);
  if (rc != SSH_AUTH_SUCCESS) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::authenticate: public key for %hs rejected by %s:%d (%hs)",
                    login, m_addressText, port, ssh_get_error(m_sshSession));
    return false;
  }
  ssh_key privateKey = nullptr;
  if (key.privateKey == nullptr ||
      ssh_pki_import_privkey_base64(key.privateKey, nullptr, nullptr, nullptr, &privateKey) != SSH_OK) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::authenticate: SSH private key load for %s:%d failed (%hs)",
                    m_addressText, port, ssh_get_error(m_sshSession));
    return false;
  }
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"NETCONFSession::authenticate: try to login with private key");
  rc = ssh_userauth_publickey(m_sshSession, nullptr, privateKey);
  ssh_key_free(privateKey);
  if (rc == SSH_AUTH_SUCCESS) return true;
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::authenticate: login with key as %hs on %s:%d failed (%hs)",
                  login, m_addressText, port, ssh_get_error(m_sshSession));
  return false;
}

bool NETCONFSession::authenticateWithPassword(const char* login, const char* password) {
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"NETCONFSession::authenticate: try to login with password");
  if (ssh_userauth_password(m_sshSession, nullptr, password) == SSH_AUTH_SUCCESS) return true;
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 6,
                  L"NETCONFSession::authenticate: login with password as %hs on %s:%d failed (%hs)", login,
                  m_addressText, static_cast<int>(m_port), ssh_get_error(m_sshSession));
  return false;
}

bool NETCONFSession::authenticateKeyboardInteractive(const char* login, const char* password) {
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"NETCONFSession::authenticate: try keyboard-interactive auth");
  // SSH_AUTH_INFO means the server sent prompts that need answers.
  int rc = ssh_userauth_kbdint(m_sshSession, nullptr, nullptr);
  // A server that keeps asking forever would hold the caller: the number of rounds is bounded.
  for (int round = 0; rc == SSH_AUTH_INFO && round < 32; round++) {
    int prompts = ssh_userauth_kbdint_getnprompts(m_sshSession);
    // Every prompt of every round is answered with the password. A server asking "Password:" once
    // gets it in round 0.
    for (int i = 0; i < prompts; i++) ssh_userauth_kbdint_setanswer(m_sshSession, static_cast<unsigned>(i), password);
    rc = ssh_userauth_kbdint(m_sshSession, nullptr, nullptr);
  }
  if (rc == SSH_AUTH_SUCCESS) return true;
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 6,
                  L"NETCONFSession::authenticate: keyboard-interactive auth as %hs on %s:%d failed (%hs)", login,
                  m_addressText, static_cast<int>(m_port), ssh_get_error(m_sshSession));
  return false;
}

bool NETCONFSession::performHandshake() {
  int port = m_port;
  pugi::xml_document hello;
  NETCONF_BuildHelloMessage(hello, nullptr);
  // The agent's hello goes out first, then the device's hello is awaited for up to the connect
  // time-out.
  if (!sendMessage(hello)) {
    setConnectFailure(L"cannot send the hello (%hs)", ssh_get_error(m_sshSession));
    return false;
  }

  size_t size = 0;
  char* message = readMessage(g_netconf.connectTimeout, &size);
  if (message == nullptr) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::performHandshake: no hello message from %s:%d",
                    m_addressText, port);
    setConnectFailure(L"no hello message from the device");
    return false;
  }
  // Parsing also fills m_netconfSessionId from the hello.
  bool parsed = m_serverCapabilities.parseHelloMessage(message, size, &m_netconfSessionId);
  free(message);
  if (!parsed) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::performHandshake: invalid hello message from %s:%d",
                    m_addressText, port);
    setConnectFailure(L"invalid hello message from the device");
    return false;
  }
  // The decoder reads the hello with 1.0 framing and switches to the negotiated version only after
  // it has been parsed.
  m_decoder.setVersion(m_serverCapabilities.getProtocolVersion());
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 6,
                  L"NETCONFSession::performHandshake: session %u established with %s:%d (version %s, %d capabilities)",
                  m_netconfSessionId, m_addressText, port,
                  m_decoder.getVersion() == NETCONF_VERSION_1_1 ? L"1.1" : L"1.0", m_serverCapabilities.size());
  return true;
}

void NETCONFSession::disconnect() {
  if (m_channel != nullptr) {
    // A close-session request is sent only on a channel that is open, not at EOF and not marked
    // broken. Its reply is not waited for.
    if (ssh_channel_is_open(m_channel) && !ssh_channel_is_eof(m_channel) && !m_broken) {
      pugi::xml_document request;
      // The request takes the next message id after the last one used.
      NETCONF_BuildCloseSessionRequest(request, ++m_lastMessageId);
      sendMessage(request);
    }
    ssh_channel_close(m_channel);
    ssh_channel_free(m_channel);
    m_channel = nullptr;
  }
  if (m_sshSession != nullptr) {
    if (ssh_is_connected(m_sshSession)) ssh_disconnect(m_sshSession);
    ssh_free(m_sshSession);
    m_sshSession = nullptr;
  }
}

// A session that was never connected, or whose connect failed, has no channel and is never
// connected.
bool NETCONFSession::isConnected() const {
  return m_channel != nullptr && !m_broken && ssh_channel_is_open(m_channel) && !ssh_channel_is_eof(m_channel);
}

bool NETCONFSession::checkConnection() {
  if (m_channel == nullptr || m_broken) return false;
  // A zero time-out poll reads what is waiting on the socket, including the device's EOF or
  // close, without blocking; data stays queued in the channel for the next read.
  int rc = ssh_channel_poll_timeout(m_channel, 0, 0);
  // m_broken is never reset, so from here on isConnected is false and disconnect skips the
  // close-session request.
  if (rc == SSH_ERROR) m_broken = true;
  return isConnected();
}

bool NETCONFSession::matches(const InetAddress& address, uint16_t port, const wchar_t* login) const {
  return m_address.equals(address) && m_port == port && m_login.equals(login);
}

bool NETCONFSession::tryAcquire() {
  // An idle session is probed before it is handed out, so one the device closed while it waited is
  // not given to a caller.
  if (m_busy || !checkConnection()) return false;
  m_busy = true;
  return true;
}
