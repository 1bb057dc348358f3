// Command 543: RPC sequences, their replies, the retry rule and the failure table.
#include <memory>

#include "command_request.h"
#include "module_fixture.h"

namespace {

// These three operations form a lock, edit and commit sequence on the candidate datastore. The
// device reports them as "lock", "edit-config" and "commit".
const char* const kLock = "<lock><target><candidate/></target></lock>";
const char* const kEdit =
    "<edit-config><target><candidate/></target><config><system><hostname>x</hostname></system></config></edit-config>";
const char* const kCommit = "<commit/>";

// Every execute() call builds a new command 543 request. The response is kept in m_response so the
// test can read the replies and counts afterwards.
class NetconfExecuteTest : public DeviceTest {
protected:
  // Runs a sequence with the given operation texts (null: field left out) and count.
  uint32_t execute(const std::vector<const char*>& operations, int32_t count, int version = 5, uint32_t timeout = 0) {
    // The default version is 5. The first test shows that version 4 gets its replies as String
    // fields instead of Utf8String fields.
    std::unique_ptr<KVCPMessage> request(NewCommandRequest(543, m_address, 830, L"admin", m_password.c_str(), version));
    // The count is sent apart from the operation fields. A count larger than the number of
    // operations, such as 2 with only one, leaves a missing operation for the handler to report.
    request->setField(361, count);
    // With a timeout of 0, field 627 is left out of the request.
    if (timeout != 0) request->setField(627, timeout);
    // Operation i goes into field 0x10000000 + i. A null entry leaves its field out, which is how
    // the table below sends a missing operation.
    for (size_t i = 0; i < operations.size(); i++)
      if (operations[i] != nullptr)
        request->setFieldFromUtf8String(0x10000000 + static_cast<uint32_t>(i), operations[i]);
    // A new response is made on each call, so fields from an earlier call cannot leak into the
    // checks.
    m_response.reset(new KVCPMessage(29, 1, version));
    EXPECT_TRUE(NetconfCommandHandler(543, request.get(), m_response.get(), nullptr));
    // Field 28 holds the result code that the tests compare; 0 means success.
    return m_response->getFieldAsUInt32(28);
  }
  // close-session is filtered out so the lists hold only the operations from the request, whether
  // or not the session was closed afterwards.
  std::vector<std::string> operationsSeen() {
    std::vector<std::string> out;
    for (const auto& r : m_device.requests())
      if (r.operation != "close-session") out.push_back(r.operation);
    return out;
  }
  // Log lines name the device as address:830.
  std::wstring where() const { return addressText() + L":830"; }

  std::wstring m_password = L"secret";
  std::unique_ptr<KVCPMessage> m_response;
};

TEST_F(NetconfExecuteTest, EverySuccessfulReplyIsReturnedAndTheSessionStays) {
  startDevice(DeviceScript());
  ASSERT_EQ(execute({kLock, kEdit, kCommit}, 3), 0u);
  // In the response, field 361 holds the number of operations that were executed.
  EXPECT_EQ(m_response->getFieldAsInt32(361), 3);
  for (uint32_t i = 0; i < 3; i++) {
    std::string reply = TextField(*m_response, 0x10000000 + i);
    // Message ids start at 1 on the session, so reply i must carry message-id i+1.
    EXPECT_NE(reply.find("message-id=\"" + std::to_string(i + 1) + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("<ok/>"), std::string::npos);
    EXPECT_EQ(m_response->getFieldType(0x10000000 + i), FieldType::Utf8String);
  }
  EXPECT_EQ(operationsSeen(), (std::vector<std::string>{"lock", "edit-config", "commit"}));
  // After success the session goes back to the pool rather than being closed.
  EXPECT_EQ(GetSessionPoolSize(), 1);
  EXPECT_TRUE(m_log->hasLine(L"5: ExecuteNETCONFRequest: executing 3 RPC(s) on " + where()));
  EXPECT_TRUE(m_log->hasLine(L"5: ExecuteNETCONFRequest: 3 of 3 RPC(s) executed on " + where()));

  // An older protocol version gets plain string fields; a warning counts as success.
  DeviceScript warning;
  warning.defaultReply = DeviceReply::RpcWarning;
  m_device.setScript(warning);
  // Version 4 together with a device that answers every operation with a warning.
  ASSERT_EQ(execute({kLock}, 1, 4), 0u);
  EXPECT_EQ(m_response->getFieldType(0x10000000), FieldType::String);
  EXPECT_EQ(m_response->getFieldAsInt32(361), 1);
  EXPECT_EQ(GetSessionPoolSize(), 1);
}

// One failure per row: result code, field 361 (-1: not set), operations the device saw, and
// the pool size afterwards.
TEST_F(NetconfExecuteTest, FailuresStopTheSequence) {
  // rcc is the expected result code. executed is the expected field 361, where -1 means the field
  // must be absent. line is a log prefix in which %A stands for address:830, and null means no log
  // line is checked.
  struct Case {
    const char* name;
    std::map<std::string, DeviceReply> replies;
    std::vector<const char*> operations;
    int32_t count;
    const wchar_t* password;
    uint32_t rcc;
    int32_t executed;
    std::vector<std::string> seen;
    int poolSize;
    const wchar_t* line;
  } cases[] = {
      {"count 0", {}, {kLock}, 0, L"secret", 911, -1, {}, 0, nullptr},
      {"negative count", {}, {kLock}, -2, L"secret", 911, -1, {}, 0, nullptr},
      {"no session",
       {},
       {kLock},
       1,
       L"wrong",
       934,
       -1,
       {},
       0,
       L"5: ExecuteNETCONFRequest: cannot establish NETCONF session with %A"},
      {"first operation missing", {}, {nullptr}, 1, L"secret", 911, 0, {}, 1, nullptr},
      {"empty operation", {}, {""}, 1, L"secret", 911, 0, {}, 1, nullptr},
      {"second operation missing", {}, {kLock}, 2, L"secret", 911, 1, {"lock"}, 0, nullptr},
      {"device error",
       {{"edit-config", DeviceReply::RpcError}},
       {kLock, kEdit, kCommit},
       3,
       L"secret",
       0,
       2,
       {"lock", "edit-config"},
       0,
       L"5: ExecuteNETCONFRequest: RPC 2 of 3 on %A returned error, aborting sequence"},
      {"no reply to the second",
       {{"edit-config", DeviceReply::Never}},
       {kLock, kEdit, kCommit},
       3,
       L"secret",
       905,
       1,
       {"lock", "edit-config"},
       0,
       L"5: ExecuteNETCONFRequest: 1 of 3 RPC(s) executed on %A"},
      {"malformed reply",
       {{"lock", DeviceReply::MalformedXml}},
       {kLock, kCommit},
       2,
       L"secret",
       905,
       0,
       {"lock"},
       0,
       nullptr},
      {"operation not well-formed",
       {},
       {"<lock><target>", kCommit},
       2,
       L"secret",
       905,
       0,
       {},
       0,
       L"5: ExecuteNETCONFRequest: cannot send RPC on pooled session admin@%A/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceScript script;
    // replyByOperation overrides the default reply only for the operations it names.
    script.replyByOperation = c.replies;
    startDevice(script);
    m_password = c.password;
    // The log is cleared so the prefix check sees only this case's lines.
    m_log->clear();
    // A 500 timeout keeps the case of a device that never replies short.
    EXPECT_EQ(execute(c.operations, c.count, 5, 500), c.rcc);
    if (c.executed < 0) {
      EXPECT_FALSE(m_response->isFieldExist(361));
    } else {
      EXPECT_EQ(m_response->getFieldAsInt32(361), c.executed);
    }
    for (int32_t i = 0; i < c.executed; i++)
      EXPECT_TRUE(m_response->isFieldExist(0x10000000 + static_cast<uint32_t>(i)));
    // The field just after the executed ones must be absent. For "device error" (executed 2), the
    // fields 0x10000000 and 0x10000001 exist and 0x10000002 does not, so the failing reply is not
    // returned.
    EXPECT_FALSE(m_response->isFieldExist(0x10000000 + static_cast<uint32_t>(c.executed < 0 ? 0 : c.executed)));
    EXPECT_EQ(operationsSeen(), c.seen);
    // Only the rows whose first operation is missing or empty keep their session pooled. Every
    // other row ends with an empty pool.
    EXPECT_EQ(GetSessionPoolSize(), c.poolSize);
    if (c.line != nullptr) {
      std::wstring line = c.line;
      line.replace(line.find(L"%A"), 2, where());
      EXPECT_TRUE(m_log->hasLinePrefix(line)) << m_log->dump();
    }
    // The pool is reset and the device stopped, so the next row starts with no pooled session and
    // a device running its own script.
    ShutdownSessionPool();
    InitializeSessionPool();
    m_device.stop();
  }
}

TEST_F(NetconfExecuteTest, CommittedEditIsSeenByTheNextQuery) {
  DeviceScript script;
  script.data["running"] = "<system><hostname>before</hostname></system>";
  startDevice(script);
  ASSERT_EQ(execute({kLock, kEdit, kCommit, "<unlock><target><candidate/></target></unlock>"}, 4), 0u);
  std::unique_ptr<KVCPMessage> query(NewCommandRequest(544, m_address, 830, L"admin", L"secret"));
  // The request asks for the hostname path of the data.
  SetQuery(query.get(), 0, 1, 0, nullptr, {"/data/system/hostname"});
  KVCPMessage response(29, 1, 5);
  QueryNetconfDocument(query.get(), &response, nullptr);
  EXPECT_EQ(response.getFieldAsUInt32(28), 0u);
  // The value "x" comes from kEdit, so the committed edit reached the data that the query read.
  EXPECT_EQ(TextField(response, 0x10000001), "x");
  EXPECT_EQ(m_device.connections(), 1);  // the query used the sequence's pooled session
}

TEST_F(NetconfExecuteTest, NotWellFormedFirstOperationIsRetriedOnceOnAnotherSession) {
  startDevice(DeviceScript());
  // "<lock>" alone is not well-formed XML, so the retry also fails. The result is 905 with no
  // operation executed.
  ASSERT_EQ(execute({"<lock>"}, 1), 905u);
  EXPECT_EQ(m_response->getFieldAsInt32(361), 0);
  // The two connections are the first session and the one used for the retry.
  EXPECT_EQ(m_device.connections(), 2);
  // The content error is logged once per attempt.
  EXPECT_EQ(m_log->countLines(L"6: NETCONFSession::executeRpc: invalid RPC content"), 2);
}

}  // namespace
