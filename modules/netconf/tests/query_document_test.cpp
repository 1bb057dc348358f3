// Command 544: document queries with the document cache, the capabilities mode, the failure
// table, cache keys and expiry, and concurrent queries.
#include <memory>
#include <thread>

#include "command_request.h"
#include "document_cache.h"
#include "module_fixture.h"

namespace {

// The device answers a get with this document when the script maps the empty key to it: two
// interfaces with MTUs 1500 and 9000, so counting them gives 2 and eth1's MTU gives 9000.
const char* const kInterfaces =
    "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"><interface><name>eth0</name><mtu>1500</mtu>"
    "</interface><interface><name>eth1</name><mtu>9000</mtu></interface></interfaces>";

// 250 characters of login: with the address, port and separators in front, everything the cache
// key holds after the login lies past character 255.
const std::wstring kLongLogin(250, L'u');

// Adds a query helper and a device script with one document for get and one each for get-config on
// running and candidate; no startup document is set.
class NetconfQueryTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // When the base fixture skipped the test, its body does not run, so the script is left
    // unfilled.
    if (IsSkipped()) return;
    // Datastore 0 queries send a get and are answered from this entry. Datastores 1 and 2 send
    // get-config on running and candidate and read the entries below.
    m_script.data[""] = kInterfaces;
    m_script.data["running"] = "<system><hostname>dev1</hostname></system>";
    m_script.data["candidate"] = "<system><hostname>dev1-candidate</hostname></system>";
  }

  // Runs a query; the response is kept in m_response.
  uint32_t query(uint32_t maxAge, int16_t datastore, int16_t filterType, const char* filter,
                 const std::vector<std::string>& expressions, const wchar_t* login = L"admin", uint16_t port = 830,
                 const wchar_t* password = L"secret") {
    // Command 544 with the connection parameters. The unique_ptr owns the request for the rest of
    // the call.
    std::unique_ptr<KVCPMessage> request(NewCommandRequest(544, m_address, port, login, password));
    SetQuery(request.get(), maxAge, datastore, filterType, filter, expressions);
    // A new response for every query. Resetting frees the previous one, so after a call m_response
    // holds only the latest answer.
    m_response.reset(new KVCPMessage(29, 1, 5));
    // The handler takes command 544. The result code is read from field 28, the value the failure
    // table compares with codes such as 905 and 934.
    EXPECT_TRUE(NetconfCommandHandler(544, request.get(), m_response.get(), nullptr));
    return m_response->getFieldAsUInt32(28);
  }
  // Counts the requests the device recorded under one operation name. Each comparison adds 0 or 1.
  int deviceRequests(const char* operation) {
    int n = 0;
    for (const auto& r : m_device.requests()) n += r.operation == operation;
    return n;
  }

  // Tests change this script before passing it to startDevice; SetUp fills its data.
  DeviceScript m_script;
  std::unique_ptr<KVCPMessage> m_response;
};

TEST_F(NetconfQueryTest, ValuesComeFromOneCachedDocument) {
  startDevice(m_script);
  std::vector<std::string> expressions = {"/data/interfaces/interface[name='none']/mtu",  // empty: left out
                                          "/data/interfaces/interface[name='eth1']/mtu",
                                          "count(/data/interfaces/interface)",
                                          "",  // empty expression
                                          "/data/interfaces/interface[",
                                          "/data/interfaces/interface/name"};
  ASSERT_EQ(query(60, 0, 1, "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"/>", expressions), 0u);
  // Field 137 counts the pairs. Of the six expressions, the one with an empty result, the empty
  // one and the one that does not compile give nothing, leaving 3.
  EXPECT_EQ(m_response->getFieldAsInt32(137), 3);
  // Pairs fill consecutive fields from 0x10000000: expression k sits at 0x10000000 + 2k and its
  // value one field above. A node set gives its first node's text, here eth0.
  EXPECT_EQ(TextField(*m_response, 0x10000000), "/data/interfaces/interface[name='eth1']/mtu");
  EXPECT_EQ(TextField(*m_response, 0x10000001), "9000");
  EXPECT_EQ(TextField(*m_response, 0x10000002), "count(/data/interfaces/interface)");
  EXPECT_EQ(TextField(*m_response, 0x10000003), "2");
  EXPECT_EQ(TextField(*m_response, 0x10000004), "/data/interfaces/interface/name");
  EXPECT_EQ(TextField(*m_response, 0x10000005), "eth0");
  // Three pairs use fields up to 0x10000005, so the next one stays unset.
  EXPECT_FALSE(m_response->isFieldExist(0x10000006));
  EXPECT_EQ(m_response->getFieldType(0x10000001), FieldType::Utf8String);
  // All six expressions are evaluated against one fetched document, so only one get reaches the
  // device.
  ASSERT_EQ(deviceRequests("get"), 1);
  EXPECT_NE(m_device.requests()[0].filter.find("<interfaces"), std::string::npos);

  // Within the maximum age: from the cache, nothing sent.
  ASSERT_EQ(query(60, 0, 1, "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"/>",
                  {"/data/interfaces/interface[name='eth0']/mtu"}),
            0u);
  // Same key and an age under 60 s: the cached document answers a new expression, eth0's MTU 1500.
  EXPECT_EQ(TextField(*m_response, 0x10000001), "1500");
  EXPECT_EQ(deviceRequests("get"), 1);
  // The cache key reads address:port/login/datastore/filter type/ followed by the filter hash;
  // here 830, admin, 0 and 1.
  EXPECT_TRUE(
      m_log->hasLinePrefix(L"7: QueryNetconfDocument: using cached document \"" + addressText() + L":830/admin/0/1/"));

  // Maximum age 0 always refreshes.
  ASSERT_EQ(query(0, 0, 1, "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"/>", {"count(/data/*)"}),
            0u);
  ASSERT_EQ(query(0, 0, 1, "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"/>", {"count(/data/*)"}),
            0u);
  // The first query and the two with maximum age 0 make three gets.
  EXPECT_EQ(deviceRequests("get"), 3);
  EXPECT_TRUE(
      m_log->hasLinePrefix(L"7: QueryNetconfDocument: refreshing document \"" + addressText() + L":830/admin/0/1/"));

  // Datastores 1..3 are get-config on running, candidate, startup.
  ASSERT_EQ(query(60, 2, 0, nullptr, {"/data/system/hostname"}), 0u);
  EXPECT_EQ(TextField(*m_response, 0x10000001), "dev1-candidate");
  EXPECT_EQ(m_device.requests().back().operation, "get-config");
  EXPECT_EQ(m_device.requests().back().datastore, "candidate");
}

TEST_F(NetconfQueryTest, CacheKeysSeparateLoginPortDatastoreAndFilter) {
  startDevice(m_script);
  struct Case {
    const wchar_t* login;
    uint16_t port;
    int16_t datastore;
    int16_t filterType;
    const char* filter;
    bool newEntry;
  } cases[] = {
      {L"admin", 830, 0, 0, nullptr, true},
      {L"admin", 830, 0, 0, "", false},  // missing and empty filter share the entry
      {L"other", 830, 0, 0, nullptr, true},
      {L"admin", 831, 0, 0, nullptr, true},  // no device there (934), but its own entry
      {L"admin", 830, 1, 0, nullptr, true},
      {L"admin", 830, 0, 2, nullptr, true},
      {L"admin", 830, 0, 2, "/interfaces", true},
      {L"admin", 830, 0, 2, "/interfaces", false},
      // A login long enough to push everything after it past 255 characters still keeps
      // datastore, filter type and filter apart.
      {kLongLogin.c_str(), 830, 0, 0, nullptr, true},
      {kLongLogin.c_str(), 830, 1, 0, nullptr, true},
      {kLongLogin.c_str(), 830, 1, 2, nullptr, true},
      {kLongLogin.c_str(), 830, 1, 2, "/interfaces", true},
      {kLongLogin.c_str(), 830, 1, 2, "/interfaces", false},
  };
  // Expected entry count, raised only by rows marked as new.
  int entries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(entries);
    // Maximum age 300 lets repeated keys reuse their entry. The result is not checked, because the
    // port 831 row has no device and fails.
    query(300, c.datastore, c.filterType, c.filter, {"count(/data/*)"}, c.login, c.port);
    entries += c.newEntry;
    EXPECT_EQ(GetDocumentCacheSize(), entries);
  }
  // SHA-1 of the empty text for a missing filter, of the UTF-8 bytes otherwise.
  EXPECT_EQ(DocumentCacheKey(L"a", 1, L"b", 0, 0, nullptr).str(),
            L"a:1/b/0/0/DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(DocumentCacheKey(L"a", 1, L"b", 2, 1, "abc").str(), L"a:1/b/2/1/A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// One failure per row: the result code, whether the device saw a request, and whether the
// session stays in the pool.
TEST_F(NetconfQueryTest, FailuresGiveTheirResultCodes) {
  // getsSent is the number of gets the device saw. poolSize is the pool size after the query.
  struct Case {
    const char* name;
    DeviceReply reply;
    int16_t datastore;
    int16_t filterType;
    const char* filter;
    const wchar_t* password;
    uint32_t rcc;
    int getsSent;
    int poolSize;
  } cases[] = {
      {"datastore out of range", DeviceReply::Normal, 4, 0, nullptr, L"secret", 911, 0, 0},
      {"negative datastore", DeviceReply::Normal, -1, 0, nullptr, L"secret", 911, 0, 0},
      {"filter type out of range", DeviceReply::Normal, 0, 3, nullptr, L"secret", 911, 0, 0},
      {"no session", DeviceReply::Normal, 0, 0, nullptr, L"wrong", 934, 0, 0},
      {"device error", DeviceReply::RpcError, 0, 0, nullptr, L"secret", 905, 1, 1},
      {"no reply", DeviceReply::Never, 0, 0, nullptr, L"secret", 905, 1, 0},
      {"malformed reply", DeviceReply::MalformedXml, 0, 0, nullptr, L"secret", 905, 1, 0},
      {"reply without data", DeviceReply::RpcWarning, 0, 0, nullptr, L"secret", 924, 1, 1},
      {"subtree filter not well-formed", DeviceReply::Normal, 0, 1, "<interfaces", L"secret", 905, 0, 0},
  };
  // Each row starts its own device with that row's reply behaviour.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceScript script = m_script;
    script.defaultReply = c.reply;
    startDevice(script);
    std::unique_ptr<KVCPMessage> request(NewCommandRequest(544, m_address, 830, L"admin", c.password));
    SetQuery(request.get(), 60, c.datastore, c.filterType, c.filter, {"count(/data/*)"});
    request->setField(627, static_cast<uint32_t>(500));
    KVCPMessage response(29, 1, 5);
    QueryNetconfDocument(request.get(), &response, nullptr);
    EXPECT_EQ(response.getFieldAsUInt32(28), c.rcc);
    // No failure writes a pair count or any pair.
    EXPECT_FALSE(response.isFieldExist(137));
    EXPECT_FALSE(response.isFieldExist(0x10000000));
    EXPECT_EQ(deviceRequests("get"), c.getsSent);
    // Sessions that got an answer, even an error or a warning, stay pooled. Those with no reply or
    // a malformed reply are dropped. Rows rejected before a request leave the pool empty.
    EXPECT_EQ(GetSessionPoolSize(), c.poolSize);
    // The reset between rows matters: without clearing the cache, the next row with the same key
    // and maximum age 60 would be answered from this row's entry instead of reaching the device.
    ShutdownSessionPool();
    ClearDocumentCache();
    InitializeSessionPool();
    m_device.stop();
  }
}

// A maximum age beyond the current epoch seconds ("any age") must not answer from an entry
// that was created but never filled: the first query fetches, and so does every query after a
// fetch that failed.
TEST_F(NetconfQueryTest, NeverFetchedDocumentIsStaleWhateverTheMaximumAge) {
  // With the fake clock, time moves only through advance, so every query here runs at the same
  // moment.
  FakeClock::install();
  DeviceScript failing = m_script;
  failing.defaultReply = DeviceReply::RpcError;
  startDevice(failing);
  // The failed fetch leaves an entry that was created but never filled.
  EXPECT_EQ(query(0xFFFFFFFF, 1, 0, nullptr, {"/data/system/hostname"}), 905u);
  m_device.setScript(m_script);
  // The entry is still empty, so even the largest maximum age fetches.
  ASSERT_EQ(query(0xFFFFFFFF, 1, 0, nullptr, {"/data/system/hostname"}), 0u);
  EXPECT_EQ(TextField(*m_response, 0x10000001), "dev1");
  // Now the entry is filled and the query is answered from it: one failed and one successful
  // get-config, 2 in all.
  ASSERT_EQ(query(0xFFFFFFFF, 1, 0, nullptr, {"/data/system/hostname"}), 0u);
  EXPECT_EQ(TextField(*m_response, 0x10000001), "dev1");
  EXPECT_EQ(deviceRequests("get-config"), 2);
}

// Expressions that are empty or missing from the request give no pair but are logged as
// invalid, like any expression that does not compile.
TEST_F(NetconfQueryTest, EmptyAndMissingExpressionsAreLoggedAsInvalid) {
  startDevice(m_script);
  std::unique_ptr<KVCPMessage> request(NewCommandRequest(544, m_address, 830, L"admin", L"secret"));
  SetQuery(request.get(), 60, 1, 0, nullptr, {"", "/data/system/hostname"});
  // A count of 3 with only fields 0 and 1 set leaves expression 2 missing from the request.
  request->setField(137, static_cast<int32_t>(3));  // expression 2 is missing
  KVCPMessage response(29, 1, 5);
  QueryNetconfDocument(request.get(), &response, nullptr);
  ASSERT_EQ(response.getFieldAsUInt32(28), 0u);
  // Only the hostname expression gives a pair; its value is field 0x10000001.
  EXPECT_EQ(response.getFieldAsInt32(137), 1);
  EXPECT_EQ(TextField(response, 0x10000001), "dev1");
  int invalid = 0;
  // The empty expression and the missing one are both logged with empty text, which gives the 2
  // lines counted.
  for (const auto& line : m_log->lines())
    invalid += line.rfind(L"6: NETCONF_GetValueByXPath: invalid XPath expression \"\" (", 0) == 0;
  EXPECT_EQ(invalid, 2) << m_log->dump();
}

TEST_F(NetconfQueryTest, DeviceErrorKeepsThePreviousDocument) {
  startDevice(m_script);
  ASSERT_EQ(query(60, 1, 0, nullptr, {"/data/system/hostname"}), 0u);
  DeviceScript failing = m_script;
  failing.defaultReply = DeviceReply::RpcError;
  m_device.setScript(failing);
  // Maximum age 0 forces a refresh, and the device answers it with an error.
  EXPECT_EQ(query(0, 1, 0, nullptr, {"/data/system/hostname"}), 905u);
  EXPECT_TRUE(m_log->hasLine(L"6: CachedDocument::update: device returned error (operation failed on test device)"));
  // The failed refresh left the document and its time: a query that allows its age gets it.
  ASSERT_EQ(query(60, 1, 0, nullptr, {"/data/system/hostname"}), 0u);
  EXPECT_EQ(TextField(*m_response, 0x10000001), "dev1");
  EXPECT_EQ(deviceRequests("get-config"), 2);
}

TEST_F(NetconfQueryTest, HousekeeperExpiresDocumentsNotQueriedForTheExpirationTime) {
  FakeClock::install();
  startDevice(m_script);
  // Datastores 1 and 2 give two entries, both last queried at the start time.
  ASSERT_EQ(query(60, 1, 0, nullptr, {"count(/data/*)"}), 0u);
  ASSERT_EQ(query(60, 2, 0, nullptr, {"count(/data/*)"}), 0u);
  FakeClock::advance(1);
  // One second later, only datastore 2's entry is queried again. It is answered from the cache,
  // since its age of 1 s is under 60, and its last-query time moves to t+1.
  ASSERT_EQ(query(60, 2, 0, nullptr, {"count(/data/*)"}), 0u);
  const size_t twoDocuments = GetDocumentCacheBytes();
  EXPECT_GT(twoDocuments, 0u);
  // At t+600, datastore 1 has been idle 600 s and is removed, while datastore 2, idle 599 s,
  // stays. One more second then removes datastore 2 as well, so entries go once they are idle 600
  // s or more.
  FakeClock::advance(599);  // the first entry was last queried 600 s ago, the second 599 s ago
  HousekeeperPass();
  EXPECT_EQ(GetDocumentCacheSize(), 1);
  EXPECT_GT(GetDocumentCacheBytes(), 0u);
  EXPECT_LT(GetDocumentCacheBytes(), twoDocuments);
  EXPECT_TRUE(m_log->hasLinePrefix(L"7: CleanDocumentCache: cache entry \"" + addressText() + L":830/admin/1/0/"));
  FakeClock::advance(1);
  HousekeeperPass();
  EXPECT_EQ(GetDocumentCacheSize(), 0);
  EXPECT_EQ(GetDocumentCacheBytes(), 0u);
}

TEST_F(NetconfQueryTest, CapabilitiesModeListsTheHello) {
  // The device's session ID is expected back in response field 209.
  m_script.sessionId = 4711;
  startDevice(m_script);
  std::unique_ptr<KVCPMessage> request(NewCommandRequest(544, m_address, 0, L"admin", L"secret"));  // port 0: 830
  // Field 677 set to 1 selects the capabilities mode.
  request->setField(677, static_cast<uint16_t>(1));
  KVCPMessage response(29, 1, 5);
  QueryNetconfDocument(request.get(), &response, nullptr);
  EXPECT_EQ(response.getFieldAsUInt32(28), 0u);
  // The default device announces three capabilities, base 1.1 first. Their count is in field 361
  // and the values start at field 0x10000001.
  EXPECT_EQ(response.getFieldAsInt32(361), 3);
  EXPECT_EQ(TextField(response, 0x10000001), "urn:ietf:params:netconf:base:1.1");
  EXPECT_EQ(response.getFieldAsUInt32(209), 4711u);
  // The session used for the hello goes back to the pool.
  EXPECT_EQ(GetSessionPoolSize(), 1);

  std::unique_ptr<KVCPMessage> bad(NewCommandRequest(544, m_address, 0, L"admin", L"wrong"));
  bad->setField(677, static_cast<uint16_t>(1));
  KVCPMessage refused(29, 1, 5);
  // The pool test shows that a pooled session serves any password for the same login. Restarting
  // the pool makes the wrong password open a new connection, which is refused.
  ShutdownSessionPool();
  InitializeSessionPool();
  QueryNetconfDocument(bad.get(), &refused, nullptr);
  EXPECT_EQ(refused.getFieldAsUInt32(28), 934u);
}

// Queries for one key wait for each other and share one device request; queries for another
// key run beside them. Run under ThreadSanitizer too.
TEST_F(NetconfQueryTest, SameKeyQueriesAreServedOneAfterTheOther) {
  // The 200 ms reply delay keeps each fetch in flight while the other queries arrive.
  m_script.replyDelayMs = 200;
  startDevice(m_script);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([&, t] {
      std::unique_ptr<KVCPMessage> request(NewCommandRequest(544, m_address, 830, L"admin", L"secret"));
      // Threads alternate between datastores 1 and 2, three threads per cache key.
      SetQuery(request.get(), 60, static_cast<int16_t>(1 + t % 2), 0, nullptr, {"/data/system/hostname"});
      KVCPMessage response(29, 1, 5);
      QueryNetconfDocument(request.get(), &response, nullptr);
      if (response.getFieldAsUInt32(28) != 0 || response.getFieldAsInt32(137) != 1) failures++;
    });
  }
  // Housekeeper passes run while the queries are in progress.
  std::thread housekeeper([] {
    for (int i = 0; i < 10; i++) {
      HousekeeperPass();
      ThreadSleepMs(20);
    }
  });
  for (auto& t : threads) t.join();
  housekeeper.join();
  EXPECT_EQ(failures.load(), 0) << m_log->dump();
  EXPECT_EQ(deviceRequests("get-config"), 2);  // one per key
}

}  // namespace
