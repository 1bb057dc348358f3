// The session pool and the housekeeper against the test device: reuse without network
// traffic, exclusive use, invalidation, dead and idle sessions, and concurrent callers.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "module_fixture.h"

namespace {

class NetconfPoolTest : public DeviceTest {
protected:
  std::wstring where() const { return addressText() + L":830"; }
};

TEST_F(NetconfPoolTest, ReleasedSessionIsReusedWithoutNewConnection) {
  startDevice(DeviceScript());
  NETCONFSession* first = acquire();
  ASSERT_NE(first, nullptr);
  ReleaseSession(first, false);
  // Another password for the same login: the pooled session serves it.
  NETCONFSession* second = acquire(L"admin", L"another");
  EXPECT_EQ(second, first);
  EXPECT_EQ(m_device.connections(), 1);
  EXPECT_TRUE(m_log->hasLine(L"7: AcquireSession: acquired existing session " + std::wstring(first->getDisplayName())));
  ReleaseSession(second, false);
  // Another port or login does not match.
  EXPECT_EQ(AcquireSession(m_address, 831, L"admin", L"secret", nullptr), nullptr);
  EXPECT_EQ(acquire(L"other", L"wrong"), nullptr);
  EXPECT_EQ(GetSessionPoolSize(), 1);
}

TEST_F(NetconfPoolTest, ConcurrentAcquiresGetDifferentSessions) {
  startDevice(DeviceScript());
  NETCONFSession* a = acquire();
  NETCONFSession* b = acquire();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_GT(b->getSessionNumber(), a->getSessionNumber());
  ReleaseSession(a, false);
  ReleaseSession(b, false);
  EXPECT_EQ(GetSessionPoolSize(), 2);
  EXPECT_EQ(m_device.connections(), 2);
}

TEST_F(NetconfPoolTest, InvalidatedSessionIsClosedAtOnce) {
  startDevice(DeviceScript());
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr);
  std::wstring name = s->getDisplayName();
  ReleaseSession(s, true);
  EXPECT_TRUE(m_log->hasLine(L"7: ReleaseSession: session " + name + L" removed (invalidated)"));
  EXPECT_EQ(GetSessionPoolSize(), 0);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return !m_device.requests().empty(); }, 10000));
  ASSERT_EQ(m_device.requests().size(), 1u);
  EXPECT_EQ(m_device.requests()[0].operation, "close-session");
  NETCONFSession* again = acquire();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(m_device.connections(), 2);
  ReleaseSession(again, false);
}

TEST_F(NetconfPoolTest, SessionThatDiedWhileIdleIsNotHandedOut) {
  startDevice(DeviceScript());
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr);
  std::wstring name = s->getDisplayName();
  ReleaseSession(s, false);
  m_device.dropConnections();  // returns once the client's side has the end of file
  NETCONFSession* fresh = acquire();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(std::wstring(fresh->getDisplayName()), name);
  EXPECT_EQ(m_device.connections(), 2);
  ReleaseSession(fresh, false);
  HousekeeperPass();
  EXPECT_TRUE(m_log->hasLine(L"7: HousekeeperThread: session " + name + L" removed by housekeeper")) << m_log->dump();
  EXPECT_EQ(GetSessionPoolSize(), 1);
}

// The device hangs up right after its hello: the new session is still the caller's, so a
// housekeeper pass in between must leave it alone (it was destroyed under the caller before,
// a use after free under AddressSanitizer), and the caller's release removes it.
TEST_F(NetconfPoolTest, NewSessionClosedAfterHelloStaysReservedForItsCaller) {
  DeviceScript script;
  script.closeAfterHello = true;
  startDevice(script);
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr) << m_log->dump();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return !s->checkConnection(); }, 10000));
  HousekeeperPass();
  EXPECT_EQ(GetSessionPoolSize(), 1);
  std::wstring name = s->getDisplayName();
  EXPECT_EQ(s->executeRpc("<commit/>", 1000, nullptr), nullptr);
  ReleaseSession(s, false);
  EXPECT_TRUE(m_log->hasLine(L"7: ReleaseSession: session " + name + L" removed (disconnected)")) << m_log->dump();
  EXPECT_EQ(GetSessionPoolSize(), 0);
}

TEST_F(NetconfPoolTest, SessionFoundDisconnectedAtReleaseLeavesThePool) {
  DeviceScript script;
  script.defaultReply = DeviceReply::Drop;
  startDevice(script);
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr);
  std::wstring name = s->getDisplayName();
  EXPECT_EQ(s->executeRpc("<commit/>", 2000, nullptr), nullptr);
  ReleaseSession(s, false);
  EXPECT_TRUE(m_log->hasLine(L"7: ReleaseSession: session " + name + L" removed (disconnected)")) << m_log->dump();
  EXPECT_EQ(GetSessionPoolSize(), 0);
}

TEST_F(NetconfPoolTest, HousekeeperClosesSessionsIdleLongerThanTheLimit) {
  FakeClock::install();
  startDevice(DeviceScript());
  NETCONFSession* idle = acquire();
  NETCONFSession* busy = acquire();
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(busy, nullptr);
  std::wstring idleName = idle->getDisplayName();
  ReleaseSession(idle, false);
  FakeClock::advance(300);
  HousekeeperPass();
  EXPECT_EQ(GetSessionPoolSize(), 2);  // exactly 300 s idle stays
  FakeClock::advance(1);
  HousekeeperPass();
  EXPECT_EQ(GetSessionPoolSize(), 1);  // 301 s goes; the busy one stays however old
  EXPECT_TRUE(m_log->hasLine(L"7: HousekeeperThread: session " + idleName + L" removed by housekeeper"));
  FakeClock::advance(100000);
  HousekeeperPass();
  EXPECT_EQ(GetSessionPoolSize(), 1);
  ReleaseSession(busy, false);
  HousekeeperPass();
  EXPECT_EQ(GetSessionPoolSize(), 0);
}

TEST_F(NetconfPoolTest, SessionNumbersIncreaseAlsoForFailedConnections) {
  startDevice(DeviceScript());
  NETCONFSession* a = acquire();
  ASSERT_NE(a, nullptr);
  uint32_t first = a->getSessionNumber();
  EXPECT_EQ(acquire(L"admin", L"wrong"), nullptr);
  NETCONFSession* b = acquire();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getSessionNumber(), first + 2);
  EXPECT_TRUE(
      m_log->hasLine(L"7: AcquireSession: created new session admin@" + where() + L"/" + std::to_wstring(first + 2)));
  ReleaseSession(a, false);
  ReleaseSession(b, false);
}

// Eight threads share a pool of sessions to one device while the housekeeper runs; no session
// is ever held by two threads at once. Run under ThreadSanitizer too.
TEST_F(NetconfPoolTest, ConcurrentCallersNeverShareASession) {
  startDevice(DeviceScript());
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::set<NETCONFSession*> inUse;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 30; i++) {
        NETCONFSession* s = acquire();
        if (s == nullptr) {
          failed = true;
          return;
        }
        {
          std::lock_guard<std::mutex> g(lock);
          if (!inUse.insert(s).second) failed = true;
        }
        if (i % 10 == 0) free(s->executeRpc("<commit/>", 3000, nullptr));
        {
          std::lock_guard<std::mutex> g(lock);
          inUse.erase(s);
        }
        ReleaseSession(s, i % 15 == 14);
      }
    });
  }
  std::thread housekeeper([&] {
    for (int i = 0; i < 20; i++) {
      HousekeeperPass();
      ThreadSleepMs(10);
    }
  });
  for (auto& t : threads) t.join();
  housekeeper.join();
  EXPECT_FALSE(failed.load()) << m_log->dump();
  EXPECT_LE(GetSessionPoolSize(), 8);
}

}  // namespace
