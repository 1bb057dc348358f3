// The simulated management server: its answers to the SSH key request (command 427) come from
// the key files named in [Server] SshKey, so modules that fetch keys work end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "kv_config.h"
#include "simulated_server.h"
#include "temp_dir.h"

namespace {

class SimulatedServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_temp.ok());
    m_dir = m_temp.path();
    std::ofstream(m_dir + "/id_ed25519")
        << "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
    std::ofstream(m_dir + "/id_ed25519.pub") << "ssh-ed25519 AAAAC3Nza test@host\n";
  }

  // Sends a key request the way a module does and waits for the answer.
  std::unique_ptr<KVCPMessage> requestKey(ServerSession& session, uint32_t keyId) {
    KVCPMessage request(CMD_GET_SSH_KEY, session.generateRequestId(), session.getProtocolVersion());
    request.setField(VID_SSH_KEY_ID, keyId);
    EXPECT_TRUE(session.sendMessage(&request));
    return std::unique_ptr<KVCPMessage>(session.waitForMessage(CMD_REQUEST_COMPLETED, request.getId(), 1000));
  }

  kvtest::TempDir m_temp{"kvhost-server"};
  std::string m_dir;
};

TEST_F(SimulatedServerTest, AnswersKeyRequestsFromConfiguredFiles) {
  Config config;
  std::string text =
      "[Server]\nId = 42\n"
      "SshKey = 7:id_ed25519:" +
      m_dir +
      "/id_ed25519.pub\n"  // relative and absolute names
      "SshKey = 8:missing:missing.pub\n"
      "SshKey = nonsense\n"
      "SshKey = 0:a:b\n"
      "SshKey = -9:id_ed25519:id_ed25519.pub\n"
      "SshKey = 4294967305:id_ed25519:id_ed25519.pub\n";  // 2^32 + 9
  ASSERT_TRUE(config.loadText(text.c_str()));
  std::shared_ptr<SimulatedServerSession> server = SimulatedServerSession::fromConfig(config, m_dir);
  EXPECT_EQ(server->getServerId(), 42u);

  std::unique_ptr<KVCPMessage> reply = requestKey(*server, 7);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->getFieldAsUInt32(VID_RCC), RCC_SUCCESS);
  char* priv = reply->getFieldAsMBString(VID_PRIVATE_KEY);
  char* pub = reply->getFieldAsMBString(VID_PUBLIC_KEY);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(std::string(priv).rfind("-----BEGIN OPENSSH PRIVATE KEY-----", 0), 0u) << priv;
  EXPECT_STREQ(pub, "ssh-ed25519 AAAAC3Nza test@host\n");
  free(priv);
  free(pub);

  // An unknown id, and an id whose files cannot be read, answer "no such key".
  for (uint32_t id : {8u, 9u, 0u, static_cast<uint32_t>(-9)}) {
    reply = requestKey(*server, id);
    ASSERT_NE(reply, nullptr) << id;
    EXPECT_EQ(reply->getFieldAsUInt32(VID_RCC), RCC_INVALID_SSH_KEY_ID) << id;
    EXPECT_FALSE(reply->isFieldExist(VID_PRIVATE_KEY)) << id;
  }
  EXPECT_EQ(server->keyRequestCount(), 5u);
}

TEST_F(SimulatedServerTest, OtherMessagesGetNoAnswer) {
  SimulatedServerSession server(1, {});
  KVCPMessage other(1234, server.generateRequestId());
  EXPECT_TRUE(server.sendMessage(&other));
  EXPECT_EQ(server.waitForMessage(CMD_REQUEST_COMPLETED, other.getId(), 50), nullptr);
  // An answer is handed only to the request it belongs to.
  std::unique_ptr<KVCPMessage> reply = requestKey(server, 3);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(server.waitForMessage(CMD_REQUEST_COMPLETED, reply->getId(), 50), nullptr);
}

}  // namespace
