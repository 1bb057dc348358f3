// One NETCONF connection to a device: an SSH session with one channel running the "netconf"
// subsystem. Created and handed out by the session pool; used by one thread at a time (the
// pool's busy flag guarantees it), so the session itself holds no lock.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <libssh/libssh.h>
#include <netconf.h>

#include <kavori.h>

#include "key_pair.h"

// Largest reply the decoder accepts.
constexpr size_t NETCONF_MAX_MESSAGE_SIZE = 268435456;

class NETCONFSession {
public:
  NETCONFSession(const InetAddress& address, uint16_t port, uint32_t sessionNumber);
  ~NETCONFSession();  // disconnects
  NETCONFSession(const NETCONFSession&) = delete;
  NETCONFSession& operator=(const NETCONFSession&) = delete;

  // Opens the SSH connection, authenticates (key, password, keyboard-interactive), opens the
  // netconf subsystem and exchanges hellos. False (with one debug line saying why) on failure;
  // the object is then unconnected.
  bool connect(const wchar_t* login, const wchar_t* password, const std::shared_ptr<KeyPair>& key);
  // Why the last connect failed, in a few words for the caller ("authentication as admin
  // failed (...)"); empty after a successful one.
  const std::wstring& getConnectFailure() const { return m_connectFailure; }
  void disconnect();
  bool isConnected() const;
  // Lets libssh take in what arrived while the session was idle, so that a channel the device
  // closed meanwhile reports end of file; then isConnected. Never blocks.
  bool checkConnection();

  // Message texts returned here are malloc'ed, NUL-terminated; the caller frees them.
  bool sendMessage(const pugi::xml_document& message);
  char* readMessage(uint32_t timeout, size_t* size = nullptr);
  char* transact(const pugi::xml_document& request, uint32_t messageId, uint32_t timeout, size_t* size);
  char* executeRpc(const char* content, uint32_t timeout, size_t* size);
  // get when datastore is negative, get-config on that NetconfDatastore otherwise.
  char* executeGetRequest(int32_t datastore, NetconfFilterType filterType, const char* filter, uint32_t timeout,
                          size_t* size);

  const wchar_t* getDisplayName() const { return m_displayName.cstr(); }
  const NETCONF_CapabilitySet& getServerCapabilities() const { return m_serverCapabilities; }
  uint32_t getNetconfSessionId() const { return m_netconfSessionId; }
  bool isRequestSent() const { return m_requestSent; }
  int64_t getLastActivity() const { return m_lastActivity; }
  uint32_t getSessionNumber() const { return m_sessionNumber; }
  NetconfVersion getVersion() const { return m_decoder.getVersion(); }

  // Pool support; called under the pool mutex only.
  bool matches(const InetAddress& address, uint16_t port, const wchar_t* login) const;
  bool tryAcquire();
  void reserve() { m_busy = true; }  // a new session, handed to its creator whatever its state
  void release() { m_busy = false; }
  bool isBusy() const { return m_busy; }

private:
  bool authenticate(const wchar_t* login, const wchar_t* password, const std::shared_ptr<KeyPair>& key);
  bool authenticateWithKey(const KeyPair& key, const char* login);
  bool authenticateWithPassword(const char* login, const char* password);
  bool authenticateKeyboardInteractive(const char* login, const char* password);
  bool openChannel();
  bool performHandshake();
  void logHostKey();
  void failConnect();
  void setConnectFailure(const wchar_t* format, ...);

  uint32_t m_sessionNumber;
  StringBuffer m_displayName;
  InetAddress m_address;
  uint16_t m_port;
  StringBuffer m_login;
  ssh_session m_sshSession;
  ssh_channel m_channel;
  NETCONF_MessageDecoder m_decoder;
  NETCONF_CapabilitySet m_serverCapabilities;
  uint32_t m_netconfSessionId;
  uint32_t m_lastMessageId;
  int64_t m_lastActivity;
  bool m_busy;
  bool m_requestSent;
  bool m_broken;              // libssh reported the connection gone while probing an idle session
  wchar_t m_addressText[64];  // for log lines
  std::wstring m_connectFailure;
};
