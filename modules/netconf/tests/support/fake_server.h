// A management-server session for tests: answers key requests (command 427) from a table,
// can refuse to send or stay silent, and counts what it was asked.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "kavori.h"
#include "kv_agent.h"
#include "kv_protocol.h"

class FakeServerSession : public ServerSession {
public:
  explicit FakeServerSession(uint64_t serverId) : m_serverId(serverId) {}

  struct Key {
    std::string privateKey;
    std::string publicKey;
  };
  // Replaces any key already stored under id. The lock is taken because waitForMessage looks keys
  // up under the same mutex.
  void setKey(uint32_t id, const std::string& privateKey, const std::string& publicKey) {
    std::lock_guard<std::mutex> g(m_lock);
    m_keys[id] = Key{privateKey, publicKey};
  }
  void setResult(uint32_t rcc) { m_rcc = rcc; }  // answered instead of a key when not 0
  void setSendFails(bool fails) { m_sendFails = fails; }
  void setSilent(bool silent) { m_silent = silent; }  // sends, but no reply comes
  int requests() const { return m_requests.load(); }
  int sendAttempts() const { return m_sendAttempts.load(); }
  int lastProtocolVersionSeen() const { return m_version.load(); }

  uint64_t getServerId() const override { return m_serverId; }
  // Every call counts as an attempt, even one refused through setSendFails. Only accepted sends
  // count as requests and overwrite the last-request fields. The key id field is read whatever the
  // message code is.
  bool sendMessage(const KVCPMessage* msg) override {
    m_sendAttempts++;
    if (m_sendFails) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_requests++;
    m_lastRequestId = msg->getId();
    m_lastCode = msg->getCode();
    m_lastKeyId = msg->getFieldAsUInt32(VID_SSH_KEY_ID);
    m_version = msg->getProtocolVersion();
    return true;
  }
  // The timeout argument is ignored and the answer comes at once. It returns null when silent,
  // when the wait is not for a completion of the last recorded request id, or when that request
  // was not a key request. The reply is allocated with new for the caller. A non-zero setResult
  // code wins over the key table, and an unknown key id gets RCC_INVALID_SSH_KEY_ID.
  KVCPMessage* waitForMessage(uint16_t code, uint32_t requestId, uint32_t) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_silent || code != CMD_REQUEST_COMPLETED || requestId != m_lastRequestId || m_lastCode != CMD_GET_SSH_KEY)
      return nullptr;
    auto* reply = new KVCPMessage(CMD_REQUEST_COMPLETED, requestId, 5);
    auto it = m_keys.find(m_lastKeyId);
    if (m_rcc != 0) {
      reply->setField(VID_RCC, static_cast<uint32_t>(m_rcc));
    } else if (it == m_keys.end()) {
      reply->setField(VID_RCC, RCC_INVALID_SSH_KEY_ID);
    } else {
      reply->setField(VID_RCC, RCC_SUCCESS);
      reply->setFieldFromUtf8String(VID_PRIVATE_KEY, it->second.privateKey.c_str());
      reply->setFieldFromUtf8String(VID_PUBLIC_KEY, it->second.publicKey.c_str());
    }
    return reply;
  }
  // Pre-increment, so the first id handed out is 1, then 2, 3 and so on.
  uint32_t generateRequestId() override { return ++m_nextId; }
  int getProtocolVersion() const override { return 5; }

private:
  uint64_t m_serverId;
  std::mutex m_lock;
  std::map<uint32_t, Key> m_keys;
  std::atomic<uint32_t> m_rcc{0};
  std::atomic<bool> m_sendFails{false};
  std::atomic<bool> m_silent{false};
  std::atomic<int> m_requests{0};
  std::atomic<int> m_sendAttempts{0};
  std::atomic<int> m_version{0};
  std::atomic<uint32_t> m_nextId{0};
  // Written by sendMessage and read by waitForMessage, both while holding m_lock; unlike the
  // counters above they are plain fields.
  uint32_t m_lastRequestId = 0;
  uint16_t m_lastCode = 0;
  uint32_t m_lastKeyId = 0;
};
