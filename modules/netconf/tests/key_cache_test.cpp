// GetSshKey: the key cache per server and key id, its lifetime and grace period, removal on
// 928, the fallback to another session of the server, and concurrent callers.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_server.h"
#include "log_capture.h"
#include "module_fixture.h"
#include "netconf_module.h"
#include "ssh_keys.h"

namespace {

class NetconfKeyCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fake clock moves only when advance() is called. The tests show a key lifetime of 300
    // clock units and a grace period of 60 after a failed refresh.
    FakeClock::install();
    server.setKey(5, "PRIVATE-5", "ssh-ed25519 AAAA5 c");
  }
  void TearDown() override {
    // The key cache and the session finder outlive a test, so both are reset here.
    ClearSshKeyCache();
    AgentSetSessionFinder(nullptr);
    FakeClock::uninstall();
  }
  // Id 0x1A2B is the id under which another session of the same server is found in the fallback
  // test.
  FakeServerSession server{0x1A2B};
  kvtest::LogCapture log{L"netconf"};
};

TEST_F(NetconfKeyCacheTest, KeyIsFetchedOnceAndCachedPerServer) {
  // Key id 0 gives no key, and the server is not asked.
  EXPECT_EQ(GetSshKey(&server, 0), nullptr);
  EXPECT_EQ(server.requests(), 0);

  std::shared_ptr<KeyPair> key = GetSshKey(&server, 5);
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->privateKey, "PRIVATE-5");
  // The stored public key is only the base64 word, without the type prefix or comment.
  EXPECT_STREQ(key->publicKey, "AAAA5");
  EXPECT_TRUE(log.hasLine(L"9: GetSshKey(5): request key from server"));
  // 299 is still within the lifetime, so the cached object is returned and no request is sent.
  FakeClock::advance(299);
  EXPECT_EQ(GetSshKey(&server, 5), key);
  EXPECT_EQ(server.requests(), 1);

  FakeServerSession otherServer(0x1A2C);
  otherServer.setKey(5, "OTHER", "ssh-ed25519 BBBB c");
  // The cache is keyed per server, so the same key id on another server is fetched separately.
  std::shared_ptr<KeyPair> other = GetSshKey(&otherServer, 5);
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other->privateKey, "OTHER");
  EXPECT_EQ(otherServer.requests(), 1);
  EXPECT_EQ(GetSshKey(&server, 5), key);
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(NetconfKeyCacheTest, StaleKeyServesWhileServerIsUnreachable) {
  std::shared_ptr<KeyPair> key = GetSshKey(&server, 5);
  ASSERT_NE(key, nullptr);
  // At 300 the key is stale and the server is asked. Because it does not answer, the cached key is
  // served and the request count rises to 2.
  FakeClock::advance(300);
  server.setSilent(true);
  EXPECT_EQ(GetSshKey(&server, 5), key);
  EXPECT_TRUE(log.hasLine(L"4: GetSshKey(5): server is not reachable (using cached key)"));
  EXPECT_EQ(server.requests(), 2);
  FakeClock::advance(59);  // grace period: nobody asks the server
  EXPECT_EQ(GetSshKey(&server, 5), key);
  EXPECT_EQ(server.requests(), 2);
  // Together with the 59 before, 60 has passed, so the server is asked again and a new object
  // replaces the cached one.
  FakeClock::advance(1);
  server.setSilent(false);
  std::shared_ptr<KeyPair> fresh = GetSshKey(&server, 5);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, key);
  EXPECT_EQ(server.requests(), 3);
}

TEST_F(NetconfKeyCacheTest, FailuresWithoutCachedKeyGiveNoKey) {
  server.setSilent(true);
  // With nothing cached, a silent server means no key.
  EXPECT_EQ(GetSshKey(&server, 5), nullptr);
  EXPECT_TRUE(log.hasLine(L"4: GetSshKey(5): server is not reachable (key not available)"));
  server.setSilent(false);
  server.setResult(17);
  EXPECT_EQ(GetSshKey(&server, 5), nullptr);
  EXPECT_TRUE(log.hasLine(L"4: GetSshKey(5): failed to load key (RCC = 17, key not available)"));
}

TEST_F(NetconfKeyCacheTest, OtherErrorKeepsCachedKeyButUnknownKeyRemovesIt) {
  std::shared_ptr<KeyPair> key = GetSshKey(&server, 5);
  // After 301 the key is stale. Error 17 keeps serving the cached key and starts the grace period.
  FakeClock::advance(301);
  server.setResult(17);
  EXPECT_EQ(GetSshKey(&server, 5), key);
  EXPECT_TRUE(log.hasLine(L"4: GetSshKey(5): failed to load key (RCC = 17, using cached key)"));
  // 61 units later the grace period has passed, and 928 removes the cached key instead of keeping
  // it.
  FakeClock::advance(61);
  server.setResult(928);
  EXPECT_EQ(GetSshKey(&server, 5), nullptr);
  EXPECT_TRUE(log.hasLine(L"4: GetSshKey(5): key does not exist on server"));
  int asked = server.requests();
  EXPECT_EQ(GetSshKey(&server, 5), nullptr);  // nothing cached any more: the server is asked again
  EXPECT_EQ(server.requests(), asked + 1);
}

TEST_F(NetconfKeyCacheTest, RequestGoesThroughAnotherSessionOfTheServerWhenSendingFails) {
  auto other = std::make_shared<FakeServerSession>(0x1A2B);
  other->setKey(5, "VIA-OTHER", "ssh-ed25519 CCCC");
  // The finder returns the other session only for this server's id.
  AgentSetSessionFinder([other](uint64_t id) { return id == 0x1A2B ? other : nullptr; });
  server.setSendFails(true);
  std::shared_ptr<KeyPair> key = GetSshKey(&server, 5);
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->privateKey, "VIA-OTHER");
  // The failing session gets one send attempt, and the request then goes through the other
  // session.
  EXPECT_EQ(server.sendAttempts(), 1);
  EXPECT_EQ(other->requests(), 1);

  // A server without id has no other session to try.
  FakeServerSession anonymous(0);
  // A server with id 0 is never passed to the finder, so the other session stays unasked.
  anonymous.setSendFails(true);
  EXPECT_EQ(GetSshKey(&anonymous, 6), nullptr);
  EXPECT_EQ(other->requests(), 1);
}

TEST_F(NetconfKeyCacheTest, ConcurrentCallersShareTheCache) {
  FakeServerSession second(0x99);
  second.setKey(5, "P", "ssh-ed25519 DDDD");
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < 8; t++) {
    // Odd-numbered threads use server and even-numbered ones use second. Thread 0 moves the clock
    // by 301 every 50 iterations, four times in all, which forces refetches while the other
    // threads read.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        if (GetSshKey(t % 2 ? &server : &second, 5) == nullptr) missing++;
        if (t == 0 && i % 50 == 0) FakeClock::advance(301);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(missing.load(), 0);
  // Fewer requests than the 1600 calls shows that the threads were served from the shared cache.
  EXPECT_LT(server.requests() + second.requests(), 8 * 200);
}

}  // namespace
