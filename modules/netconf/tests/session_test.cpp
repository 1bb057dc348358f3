// NETCONFSession against the test device: authentication order and fallback, hello and
// framing, reply matching, failures and their log lines.
#include <cstring>

#include "module_fixture.h"

namespace {

// Builds a shared KeyPair from heap copies, made with strdup, of the generated private key and
// public key line.
std::shared_ptr<KeyPair> MakeKey(const GeneratedKey& k) {
  return std::make_shared<KeyPair>(strdup(k.privateKey.c_str()), strdup(k.publicKeyLine.c_str()));
}

class NetconfSessionTest : public DeviceTest {
protected:
  std::wstring where() const { return addressText() + L":830"; }
};

TEST_F(NetconfSessionTest, KeyAuthenticationNeedsNothingElse) {
  GeneratedKey key = GenerateKey();
  startDevice(KeyOnlyDevice(key));
  // The device accepts only the key, so the wrong password is never needed.
  NETCONFSession* s = acquire(L"admin", L"wrong", MakeKey(key));
  ASSERT_NE(s, nullptr) << m_log->dump();
  // The key is offered twice: once to ask whether the server accepts it, then to sign in with it,
  // matching the two log lines below.
  EXPECT_EQ(m_device.authMethodsTried(), (std::vector<std::string>{"publickey", "publickey"}));
  EXPECT_TRUE(m_log->hasLine(L"7: NETCONFSession::authenticate: check if server accepts public key"));
  EXPECT_TRUE(m_log->hasLine(L"7: NETCONFSession::authenticate: try to login with private key"));
  // Display name layout: login@address:port/session number.
  EXPECT_EQ(std::wstring(s->getDisplayName()), L"admin@" + where() + L"/" + std::to_wstring(s->getSessionNumber()));
  ReleaseSession(s, false);
}

TEST_F(NetconfSessionTest, RejectedKeyFallsBackToPasswordThenKeyboardInteractive) {
  GeneratedKey key = GenerateKey(), other = GenerateKey();
  DeviceScript script;
  // The device authorizes a different key, so the client's key is rejected first.
  script.authorizedKey = other.publicKeyBase64;
  script.allowPassword = false;  // password refused, the same password through prompts accepted
  script.kbdIntPrompts = 3;
  startDevice(script);
  NETCONFSession* s = acquire(L"admin", L"secret", MakeKey(key));
  ASSERT_NE(s, nullptr) << m_log->dump();
  // Order after a rejected key: password, then keyboard-interactive with the same password
  // answering the prompts.
  EXPECT_EQ(m_device.authMethodsTried(), (std::vector<std::string>{"publickey", "password", "keyboard-interactive"}));
  EXPECT_TRUE(
      m_log->hasLinePrefix(L"6: NETCONFSession::authenticate: public key for admin rejected by " + where() + L" ("));
  EXPECT_TRUE(m_log->hasLinePrefix(L"6: NETCONFSession::authenticate: login with password as admin on " + where() +
                                   L" failed ("));
  EXPECT_TRUE(m_log->hasLine(L"7: NETCONFSession::authenticate: try keyboard-interactive auth"));
  ReleaseSession(s, false);
}

TEST_F(NetconfSessionTest, WrongCredentialsFailEveryMethod) {
  startDevice(DeviceScript());
  EXPECT_EQ(acquire(L"admin", L"wrong"), nullptr);
  // Without a key, no publickey attempt is made. Both password methods fail.
  EXPECT_EQ(m_device.authMethodsTried(), (std::vector<std::string>{"password", "keyboard-interactive"}));
  EXPECT_TRUE(m_log->hasLinePrefix(L"6: NETCONFSession::authenticate: keyboard-interactive auth as admin on " +
                                   where() + L" failed ("))
      << m_log->dump();
  // A session that failed to authenticate is not kept in the pool.
  EXPECT_EQ(GetSessionPoolSize(), 0);
}

TEST_F(NetconfSessionTest, ConnectionRefusedAndMissingHelloAreReported) {
  // Nothing listens yet.
  EXPECT_EQ(acquire(), nullptr);
  EXPECT_TRUE(m_log->hasLinePrefix(L"6: NETCONFSession::connect: connect to " + where() + L" failed ("))
      << m_log->dump();

  DeviceScript script;
  script.sendHello = false;
  startDevice(script);
  // With a 500 ms connect timeout, the wait for the missing hello has to end well within 2500 ms.
  g_netconf.connectTimeout = 500;
  uint64_t start = GetMonotonicClockMs();
  EXPECT_EQ(acquire(), nullptr);
  EXPECT_LT(GetMonotonicClockMs() - start, 2500u);
  EXPECT_TRUE(m_log->hasLine(L"6: NETCONFSession::performHandshake: no hello message from " + where()));
}

TEST_F(NetconfSessionTest, HelloSwitchesToChunkedFramingOnlyWithBase11) {
  for (bool base11 : {true, false}) {
    DeviceScript script;
    script.announceBase11 = base11;
    script.sessionId = 77;
    script.extraCapabilities = {"urn:example:extra?module=x"};
    startDevice(script);
    NETCONFSession* s = acquire();
    ASSERT_NE(s, nullptr) << m_log->dump();
    EXPECT_EQ(s->getNetconfSessionId(), 77u);
    // The extra capability counts in both cases; without base 1.1 the device announces one fewer,
    // 3 instead of 4.
    EXPECT_EQ(s->getServerCapabilities().size(), base11 ? 4 : 3);
    char* reply = s->executeRpc("<lock><target><candidate/></target></lock>", 2000, nullptr);
    ASSERT_NE(reply, nullptr);
    free(reply);
    auto requests = m_device.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The first request after the hello uses chunked framing only when the device announced base
    // 1.1, and it carries message ID 1.
    EXPECT_EQ(requests[0].chunked, base11);
    EXPECT_EQ(requests[0].messageId, "1");
    ASSERT_EQ(m_device.clientHellos().size(), 1u);
    // The client announces base 1.1 in its own hello whatever the device offers.
    EXPECT_NE(m_device.clientHellos()[0].find("urn:ietf:params:netconf:base:1.1"), std::string::npos);
    std::wstring line = L"6: NETCONFSession::performHandshake: session 77 established with " + where() +
                        (base11 ? L" (version 1.1, 4 capabilities)" : L" (version 1.0, 3 capabilities)");
    EXPECT_TRUE(m_log->hasLine(line)) << m_log->dump();
    // The session is released as invalidated, so it is closed before the device stops for the next
    // round.
    ReleaseSession(s, true);
    m_device.stop();
  }
}

TEST_F(NetconfSessionTest, HostKeyFingerprintIsLogged) {
  startDevice(DeviceScript());
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(m_log->hasLinePrefix(L"6: NETCONFSession::connect: host key of " + where() + L" is ssh-ed25519 SHA256:"))
      << m_log->dump();
  ReleaseSession(s, false);
}

TEST_F(NetconfSessionTest, MessageAfterHelloInTheSameWriteIsDecodedChunked) {
  DeviceScript script;
  // The device sends the hello and the next message in one write, with CRLF between messages, so
  // the bytes after the hello must be decoded with the new framing.
  script.helloWithNextMessage = true;
  script.crlfBetweenMessages = true;
  script.data[""] = "<x>1</x>";
  startDevice(script);
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr) << m_log->dump();
  for (int i = 0; i < 2; i++) {
    size_t size = 0;
    // Datastore -1 with no filter sends a get. The returned size equals the length of the text.
    char* reply = s->executeGetRequest(-1, NETCONF_FILTER_NONE, nullptr, 2000, &size);
    ASSERT_NE(reply, nullptr) << m_log->dump();
    EXPECT_NE(strstr(reply, "<data><x>1</x></data>"), nullptr) << reply;
    EXPECT_EQ(size, strlen(reply));
    free(reply);
  }
  // The notification that came with the hello was skipped by the first exchange.
  EXPECT_TRUE(m_log->hasLine(L"7: NETCONFSession::transact: ignored non-reply message from " + where()));
  ReleaseSession(s, false);
}

// One reply behaviour of the device per row, and what the exchange gives.
struct ReplyCase {
  DeviceReply reply;
  bool answered;
  const wchar_t* line;  // expected log line (after the level), "%A" for address:port
};

TEST_F(NetconfSessionTest, RepliesAreMatchedByMessageId) {
  const ReplyCase cases[] = {
      {DeviceReply::Normal, true, nullptr},
      {DeviceReply::NoMessageId, true, nullptr},
      {DeviceReply::WrongIdFirst, true,
       L"7: NETCONFSession::transact: ignored reply with unexpected message ID 1001 (expected 1)"},
      {DeviceReply::NotificationFirst, true, L"7: NETCONFSession::transact: ignored non-reply message from %A"},
      {DeviceReply::MalformedXml, false, L"6: NETCONFSession::transact: malformed XML message from %A"},
      {DeviceReply::Never, false, L"6: NETCONFSession::readMessage: read from %A failed (timeout)"},
      {DeviceReply::Drop, false, L"6: NETCONFSession::readMessage: read from %A failed ("},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    DeviceScript script;
    script.defaultReply = c.reply;
    startDevice(script);
    NETCONFSession* s = acquire();
    ASSERT_NE(s, nullptr);
    // The log is cleared after the handshake, so only lines from the exchange count.
    m_log->clear();
    uint64_t start = GetMonotonicClockMs();
    char* reply = s->executeRpc("<get-schema/>", 1000, nullptr);
    EXPECT_EQ(reply != nullptr, c.answered);
    // Every row, including the one with no reply, ends within 2000 ms under the 1000 ms exchange
    // timeout.
    EXPECT_LT(GetMonotonicClockMs() - start, 2000u);
    // The request counts as sent in every row, even when no usable reply follows.
    EXPECT_TRUE(s->isRequestSent());
    if (reply != nullptr) {
      EXPECT_NE(strstr(reply, "<ok/>"), nullptr);
    }
    free(reply);
    if (c.line != nullptr) {
      std::wstring line = c.line;
      size_t at = line.find(L"%A");
      // Only the first %A is replaced; each pattern holds at most one.
      if (at != std::wstring::npos) line.replace(at, 2, where());
      EXPECT_TRUE(m_log->hasLinePrefix(line)) << m_log->dump();
    }
    if (c.reply == DeviceReply::MalformedXml) {
      // Malformed XML ends the exchange at once, well before the 1000 ms timeout.
      EXPECT_LT(GetMonotonicClockMs() - start, 900u);  // no waiting on
    }
    // Sessions whose exchange failed are released as invalidated.
    ReleaseSession(s, !c.answered);
    m_device.stop();
  }
}

TEST_F(NetconfSessionTest, RequestsCarryIdsAndCloseSessionFollowsTheLast) {
  DeviceScript script;
  script.data["running"] = "<r/>";
  startDevice(script);
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr);
  // Datastore -1 with a subtree filter gives a get whose filter element wraps the given text.
  free(s->executeGetRequest(-1, NETCONF_FILTER_SUBTREE, "<interfaces/>", 2000, nullptr));
  // Datastore 0 gives a get-config on running; the XPath filter goes into a select attribute.
  free(s->executeGetRequest(0, NETCONF_FILTER_XPATH, "/interfaces", 2000, nullptr));
  free(s->executeRpc("<commit/>", 2000, nullptr));
  // The unbuilt request is never sent, so isRequestSent reports false.
  EXPECT_EQ(s->executeGetRequest(0, NETCONF_FILTER_SUBTREE, "<broken", 2000, nullptr), nullptr);
  EXPECT_FALSE(s->isRequestSent());
  EXPECT_TRUE(m_log->hasLine(L"6: NETCONFSession::executeGetRequest: invalid filter"));
  EXPECT_EQ(s->executeRpc("<unclosed>", 2000, nullptr), nullptr);
  EXPECT_TRUE(m_log->hasLine(L"6: NETCONFSession::executeRpc: invalid RPC content"));
  ReleaseSession(s, true);  // close-session goes out on destruction
  kvtest::WaitUntil([&] { return m_device.requests().size() >= 4; }, 10000);
  auto r = m_device.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].operation, "get");
  EXPECT_EQ(r[0].filter, "<filter type=\"subtree\"><interfaces/></filter>");
  EXPECT_EQ(r[1].operation, "get-config");
  EXPECT_EQ(r[1].datastore, "running");
  EXPECT_NE(r[1].filter.find("select=\"/interfaces\""), std::string::npos);
  EXPECT_EQ(r[2].operation, "commit");
  EXPECT_EQ(r[3].operation, "close-session");
  // The two requests that could not be built used ids 4 and 5.
  EXPECT_EQ(r[3].messageId, "6");
  EXPECT_EQ(r[0].messageId, "1");
}

TEST_F(NetconfSessionTest, FramingViolationEndsTheExchange) {
  DeviceScript script;
  script.defaultReply = DeviceReply::BadFraming;
  startDevice(script);
  NETCONFSession* s = acquire();
  ASSERT_NE(s, nullptr);
  uint64_t start = GetMonotonicClockMs();
  EXPECT_EQ(s->executeRpc("<x/>", 2000, nullptr), nullptr);
  // A framing violation ends the exchange before the 2000 ms timeout, within 1500 ms.
  EXPECT_LT(GetMonotonicClockMs() - start, 1500u);
  EXPECT_TRUE(m_log->hasLine(L"6: NETCONFSession::readMessage: framing error in stream from " + where()))
      << m_log->dump();
  ReleaseSession(s, true);
}

}  // namespace
