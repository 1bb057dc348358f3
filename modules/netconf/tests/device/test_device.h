// A scriptable NETCONF device for tests: an SSH server (libssh's server API) with the
// "netconf" subsystem, written independently of the module's own NETCONF code. It can live in a
// network namespace (the device thread joins it before it listens), so the module reaches it
// on an address of its own. Everything it received is recorded for the tests to inspect.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class DeviceReply {
  Normal,             // <ok/> or <data> for get/get-config
  NoMessageId,        // reply without message-id
  WrongIdFirst,       // a reply with another message id first, then the right one
  NotificationFirst,  // a <notification> first, then the reply
  MalformedXml,       // bytes that are not XML
  Never,              // no reply at all
  Drop,               // close the connection instead of replying
  RpcError,           // rpc-error of severity error
  RpcWarning,         // rpc-error of severity warning (with <ok/>)
  Oversize,           // a reply of DeviceScript::oversizeBytes bytes
  BadFraming,         // a chunk header with size 0, which chunked framing forbids
};

struct DeviceScript {
  std::string user = "admin";
  std::string password = "secret";
  std::string authorizedKey;  // base64 part of the one public key accepted; empty: none
  bool allowPassword = true;
  bool allowKbdInt = true;
  int kbdIntPrompts = 2;  // every prompt expects the password
  bool sendHello = true;
  bool announceBase11 = true;
  bool sendSessionId = true;
  uint32_t sessionId = 42;
  std::vector<std::string> extraCapabilities;
  bool helloWithNextMessage = false;  // hello and a notification in one write
  bool closeAfterHello = false;       // hello, then end of file and close without reading
  bool crlfBetweenMessages = false;   // CR LF after every chunked message
  int replyDelayMs = 0;
  size_t oversizeBytes = 0;
  DeviceReply defaultReply = DeviceReply::Normal;
  std::map<std::string, DeviceReply> replyByOperation;  // by operation name ("get", "lock", ...)
  // Content of <data> per datastore ("running", "candidate", "startup"); "get" uses key "".
  // A successful edit-config replaces its target's content; commit copies candidate to running.
  std::map<std::string, std::string> data;
  std::string errorMessage = "operation failed on test device";
};

struct DeviceRequest {
  std::string operation;  // local name of the first element inside <rpc>
  std::string messageId;  // as received, empty when absent
  std::string xml;        // the whole message
  std::string filter;     // the <filter> element serialised, empty when none
  std::string datastore;  // source/target datastore name when the request has one
  bool chunked = false;   // arrived in chunked framing
};

class TestNetconfDevice {
public:
  TestNetconfDevice();
  ~TestNetconfDevice();

  // Starts listening on address:port (port 0 picks one); netns empty keeps the current
  // namespace. False when the server cannot start (reason in error()). A stopped device can be
  // started again; the records and counters then start afresh.
  bool start(const std::string& netns, const std::string& address, uint16_t port, const DeviceScript& script);
  void stop();
  void setScript(const DeviceScript& script);

  uint16_t port() const { return m_port; }
  const std::string& error() const { return m_error; }
  int connections() const { return m_connections.load(); }
  int authenticatedConnections() const { return m_authenticated.load(); }
  int openConnections() const { return m_open.load(); }
  std::vector<DeviceRequest> requests() const;
  std::vector<std::string> clientHellos() const;
  std::vector<std::string> authMethodsTried() const;  // "publickey", "password", "keyboard-interactive"
  // Drops every open connection; returns once each client's side holds the end of file (at
  // most a few seconds), so that a client that looks at its connection then sees it closed.
  void dropConnections();

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  uint16_t m_port = 0;
  std::string m_error;
  std::atomic<int> m_connections{0};
  std::atomic<int> m_authenticated{0};
  std::atomic<int> m_open{0};
  friend struct DeviceConnection;
};
