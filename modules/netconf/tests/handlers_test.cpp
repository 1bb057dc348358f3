// NETCONF.CheckConnection(*) and NETCONF.Capabilities(*) against the test device.
#include <cstring>

#include "device_health.h"
#include "fake_server.h"
#include "module_fixture.h"

namespace {

// check() wraps its arguments as NETCONF.CheckConnection(args) and returns the value the handler
// wrote. It expects Success unless told otherwise, because a failed connection is reported as "0"
// with Success.
class NetconfHandlersTest : public DeviceTest {
protected:
  std::wstring metric(const std::wstring& name, const std::wstring& args) { return name + L"(" + args + L")"; }
  std::wstring check(const std::wstring& args, MetricResult expected = MetricResult::Success) {
    // The value starts empty, so a handler that writes nothing returns "".
    wchar_t value[MAX_RESULT_LENGTH] = L"";
    EXPECT_EQ(CheckConnectionHandler(metric(L"NETCONF.CheckConnection", args).c_str(), nullptr, value, &m_server),
              expected);
    return value;
  }
  // This fake server session (id 7) is what the handlers receive, and it is where key ids are
  // looked up.
  FakeServerSession m_server{7};
};

TEST_F(NetconfHandlersTest, CheckConnectionReusesThePooledSession) {
  startDevice(DeviceScript());
  std::wstring a = addressText();
  // With no port given, 830 is used. The check that names :830 therefore reuses the same pooled
  // session, and the device sees one connection.
  EXPECT_EQ(check(a + L",admin,secret"), L"1");
  EXPECT_EQ(check(a + L":830,admin,secret"), L"1");
  EXPECT_EQ(m_device.connections(), 1);
  EXPECT_TRUE(
      m_log->hasLine(L"8: NETCONF.CheckConnection: NETCONF session with " + a + L":830 established successfully"));
  EXPECT_EQ(check(a + L",admin,wrong"), L"1");  // the pooled session serves the login whatever the password
  // A different user finds no pooled session, so a new login is tried and denied.
  EXPECT_EQ(check(a + L",nobody,wrong"), L"0");
  EXPECT_TRUE(m_log->hasLine(L"6: NETCONF.CheckConnection: failed to establish NETCONF session with " + a + L":830"));
  EXPECT_EQ(check(a + L":2022,admin,secret"), L"0");  // nothing listens there: refused, still Success
  EXPECT_TRUE(m_log->hasLinePrefix(L"6: NETCONFSession::connect: connect to " + a + L":2022 failed ("));
  // With only an address and a user, the metric is Unsupported.
  check(a + L",admin", MetricResult::Unsupported);
}

// What an operator reads of the pool: connects and their failures, open and idle sessions, and
// per device why the last connect failed (a wrong password, a port with nothing on it).
TEST_F(NetconfHandlersTest, PoolHealthAndLastFailurePerDevice) {
  startDevice(DeviceScript());
  // Reads one NETCONF.Pool counter, chosen by its letter.
  auto figure = [](const wchar_t* letter) {
    wchar_t value[MAX_RESULT_LENGTH] = L"";
    EXPECT_EQ(PoolHealthHandler(L"NETCONF.Pool", letter, value, nullptr), MetricResult::Success) << letter;
    return std::wstring(value);
  };
  auto lastFailure = [](const std::wstring& device, MetricResult expected) {
    wchar_t value[MAX_RESULT_LENGTH] = L"";
    // The pending reason is taken first, so a reason left by an earlier call cannot be read as
    // this one's.
    AgentTakeResultReason();
    EXPECT_EQ(DeviceLastFailureHandler((L"NETCONF.Device.LastFailure(" + device + L")").c_str(), nullptr, value,
                                       nullptr),
              expected);
    return std::wstring(value);
  };
  const std::wstring a = addressText();
  // Before any failure there is nothing to report, so the handler returns Error.
  lastFailure(a, MetricResult::Error);  // nothing failed yet
  EXPECT_EQ(check(a + L",admin,secret"), L"1");
  EXPECT_EQ(check(a + L",nobody,wrong"), L"0");
  EXPECT_EQ(check(a + L":2022,admin,secret"), L"0");
  // The counts follow the three checks: one connect succeeded, two failed (the denied login and
  // the empty port), and one session is open.
  EXPECT_EQ(figure(L"C"), L"1");
  EXPECT_EQ(figure(L"F"), L"2");
  EXPECT_EQ(figure(L"O"), L"1");
  EXPECT_EQ(figure(L"I"), L"1");  // released after the check
  // Failures are kept per device. The address without a port maps to :830 and holds the denied
  // login, while :2022 holds the refused connect.
  const std::wstring denied = lastFailure(a, MetricResult::Success);
  EXPECT_NE(denied.find(L"Access denied"), std::wstring::npos) << String(denied.c_str()).toUtf8();  // wrong password
  const std::wstring refused = lastFailure(a + L":2022", MetricResult::Success);
  EXPECT_NE(refused.find(L"refused"), std::wstring::npos) << String(refused.c_str()).toUtf8();
  EXPECT_NE(denied, refused);
}

TEST_F(NetconfHandlersTest, RejectedAddressesAreNeverContacted) {
  m_log->clear();
  const std::wstring notUsable = L"device address not resolved or not usable (loopback, multicast, broadcast, "
                                 L"link-local): ";
  // A loopback address and a name that does not resolve are both rejected before any connection.
  // The value is "0", and the reason ends with the host exactly as given.
  for (const wchar_t* host : {L"127.0.0.1", L"no-such-host.invalid"}) {
    AgentTakeResultReason();
    EXPECT_EQ(check(std::wstring(host) + L",admin,secret"), L"0");
    EXPECT_EQ(AgentTakeResultReason(), notUsable + host);
    EXPECT_TRUE(m_log->has(L"Cannot establish NETCONF session with admin@" + std::wstring(host) + L": " + notUsable +
                               host,
                           KVLOG_WARNING))
        << m_log->dump();
  }
  m_log->clear();
  StringList list;
  AgentTakeResultReason();
  // Rejected by Capabilities, a link-local address gives Error, an empty list and no log line at
  // all, whereas the same rejection in CheckConnection logs a warning.
  EXPECT_EQ(CapabilitiesHandler(L"NETCONF.Capabilities(169.254.1.1,admin,secret)", nullptr, &list, &m_server),
            MetricResult::Error);
  EXPECT_EQ(AgentTakeResultReason(),
            L"device address not resolved or not usable (loopback, multicast, broadcast, link-local): 169.254.1.1");
  EXPECT_EQ(list.size(), 0);
  EXPECT_TRUE(m_log->lines().empty()) << m_log->dump();
}

TEST_F(NetconfHandlersTest, CapabilitiesListsTheDeviceHello) {
  DeviceScript script;
  // Extra capabilities are listed after the device's own.
  script.extraCapabilities = {"urn:ietf:params:netconf:capability:xpath:1.0"};
  startDevice(script);
  StringList list;
  std::wstring m = metric(L"NETCONF.Capabilities", addressText() + L",admin,secret");
  ASSERT_EQ(CapabilitiesHandler(m.c_str(), nullptr, &list, &m_server), MetricResult::Success);
  // Four entries: base 1.0, base 1.1, one entry at index 2 that is not checked here, and then the
  // extra xpath capability.
  ASSERT_EQ(list.size(), 4);
  EXPECT_STREQ(list.get(0), L"urn:ietf:params:netconf:base:1.0");
  EXPECT_STREQ(list.get(1), L"urn:ietf:params:netconf:base:1.1");
  EXPECT_STREQ(list.get(3), L"urn:ietf:params:netconf:capability:xpath:1.0");
  StringList none;
  m = metric(L"NETCONF.Capabilities", addressText() + L",nobody,wrong");
  AgentTakeResultReason();
  EXPECT_EQ(CapabilitiesHandler(m.c_str(), nullptr, &none, &m_server), MetricResult::Error);
  EXPECT_TRUE(
      m_log->hasLine(L"6: NETCONF.Capabilities: failed to establish NETCONF session with " + addressText() + L":830"));
  std::wstring reason = AgentTakeResultReason();
  // rfind(..., 0) == 0 tests for a prefix. The text in parentheses after it varies.
  EXPECT_EQ(reason.rfind(L"no NETCONF session with " + addressText() + L":830: authentication as nobody failed (", 0),
            0u)
      << reason;
}

// A failing device is logged as a warning when its reason changes, at debug level 6 while it
// stays the same, and as information when it comes back; the check's caller gets the reason.
TEST_F(NetconfHandlersTest, FailedChecksSayWhyAndWarnOncePerChange) {
  startDevice(DeviceScript());
  // Log lines name the device as user@address:port.
  const std::wstring a = addressText(), device = L"admin@" + a + L":830";
  AgentTakeResultReason();
  EXPECT_EQ(check(a + L",admin,wrong"), L"0");
  const std::wstring reason = AgentTakeResultReason();
  const std::wstring prefix = L"no NETCONF session with " + a + L":830: ";
  ASSERT_EQ(reason.rfind(prefix + L"authentication as admin failed (", 0), 0u) << reason;
  // A second identical failure hands the caller the same reason again.
  EXPECT_EQ(check(a + L",admin,wrong"), L"0");
  EXPECT_EQ(AgentTakeResultReason(), reason);
  const std::wstring authFailure = reason.substr(prefix.size());
  const std::wstring line = L"Cannot establish NETCONF session with " + device + L": " + authFailure;
  // Of the two identical failures, the first is logged as a warning and the repeat only at debug
  // level 6.
  EXPECT_EQ(m_log->count(line, KVLOG_WARNING), 1) << m_log->dump();
  EXPECT_EQ(m_log->count(line, KVLOG_DEBUG, 6), 1) << m_log->dump();

  m_device.stop();  // another reason: a new warning
  EXPECT_EQ(check(a + L",admin,secret"), L"0");
  std::wstring refused = AgentTakeResultReason();
  // The prefix is the same, but the text after it now describes a failed connect instead of a
  // failed login.
  ASSERT_EQ(refused.rfind(prefix + L"connect failed (", 0), 0u) << refused;
  EXPECT_TRUE(m_log->has(L"Cannot establish NETCONF session with " + device + L": " + refused.substr(prefix.size()),
                         KVLOG_WARNING));

  startDevice(DeviceScript());
  EXPECT_EQ(check(a + L",admin,secret"), L"1");
  // The recovery is logged at INFO level and names the last failure.
  EXPECT_TRUE(m_log->has(L"NETCONF session with " + device + L" established again (failed before: " +
                             refused.substr(prefix.size()) + L")",
                         KVLOG_INFO))
      << m_log->dump();
  EXPECT_EQ(check(a + L",admin,secret"), L"1");
  // Only the first success after a failure logs the recovery.
  EXPECT_EQ(m_log->countContaining(L"established again"), 1);
}

TEST_F(NetconfHandlersTest, KeyFromTheServerAuthenticates) {
  GeneratedKey key = GenerateKey();
  // This device accepts only the generated key, so a password login cannot pass.
  startDevice(KeyOnlyDevice(key));
  m_server.setKey(12, key.privateKey, key.publicKeyLine);
  // The password is empty and the fourth argument is a key id. Key 12 is fetched from m_server,
  // which is asked exactly once.
  EXPECT_EQ(check(addressText() + L",admin,,12"), L"1") << m_log->dump();
  EXPECT_EQ(m_server.requests(), 1);
  EXPECT_EQ(check(addressText() + L",admin,,13"), L"1");  // pooled session: the key plays no part
  // Key 13 is not registered, and the lookup logs that at level 4, yet the check still succeeds.
  EXPECT_TRUE(m_log->hasLine(L"4: GetSshKey(13): key does not exist on server"));
}

}  // namespace
