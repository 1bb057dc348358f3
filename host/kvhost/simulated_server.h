// A management-server session simulated inside kvhost ([Server] section): it answers the
// SSH key request (command 427) from configured key files, so modules that fetch keys from
// the server work end to end. Other messages are accepted and dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kv_agent.h"
#include "kv_message.h"
#include "kv_protocol.h"

class Config;

struct SshKeyFiles {
  std::string privateKeyFile;
  std::string publicKeyFile;
};

class SimulatedServerSession : public ServerSession {
public:
  SimulatedServerSession(uint64_t serverId, std::map<uint32_t, SshKeyFiles> keys)
      : m_serverId(serverId), m_keys(std::move(keys)) {}

  // Reads [Server] Id and SshKey = ID:PRIVATE-KEY-FILE:PUBLIC-KEY-FILE (relative file names
  // are taken from baseDir). Bad SshKey values are logged and skipped.
  static std::shared_ptr<SimulatedServerSession> fromConfig(const Config& config, const std::string& baseDir);

  uint64_t getServerId() const override { return m_serverId; }
  bool sendMessage(const KVCPMessage* msg) override;
  KVCPMessage* waitForMessage(uint16_t code, uint32_t requestId, uint32_t timeoutMs) override;
  uint32_t generateRequestId() override { return ++m_requestId; }
  int getProtocolVersion() const override { return 5; }

  uint64_t keyRequestCount() const { return m_keyRequests; }

private:
  KVCPMessage* answerKeyRequest(const KVCPMessage* request);

  uint64_t m_serverId;
  std::map<uint32_t, SshKeyFiles> m_keys;
  std::atomic<uint32_t> m_requestId{0};
  std::atomic<uint64_t> m_keyRequests{0};
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::unique_ptr<KVCPMessage>> m_inbox;
};
