// Metric arguments, the device address check, the registration record, the configuration and
// the command dispatch.
#include <gtest/gtest.h>

#include <cstring>

#include "kv_agent.h"
#include "readme_keys.h"
#include "log_capture.h"
#include "netconf_module.h"
#include "handlers.h"

// The module's registration entry point, declared here so the test can call it directly and
// inspect the record it fills in.
KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config* config);

namespace {

TEST(NetconfConnectionArguments, HostPortLoginPasswordAndKey) {
  struct Case {
    const wchar_t* metric;
    bool ok;
    const char* address;
    uint16_t port;
    const wchar_t* login;
    uint32_t keyId;
  } cases[] = {
      {L"NETCONF.CheckConnection(198.51.100.9,admin,pw)", true, "198.51.100.9", 830, L"admin", 0},
      {L"NETCONF.CheckConnection(198.51.100.9:2022,admin,pw,17)", true, "198.51.100.9", 2022, L"admin", 17},
      {L"NETCONF.CheckConnection(name.invalid,admin,pw)", true, nullptr, 830, L"admin", 0},
      {L"NETCONF.CheckConnection(198.51.100.9,admin)", false, nullptr, 0, nullptr, 0},
      {L"NETCONF.CheckConnection", false, nullptr, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.metric, c.metric + wcslen(c.metric)));
    InetAddress address;
    uint16_t port = 0;
    wchar_t login[64], password[64];
    // keyId starts at 99, so a parse that never writes it fails the check that expects 0 or 17.
    uint32_t keyId = 99;
    ASSERT_EQ(ParseConnectionArguments(c.metric, &address, &port, login, password, &keyId), c.ok);
    if (!c.ok) continue;
    EXPECT_STREQ(login, c.login);
    EXPECT_STREQ(password, L"pw");
    EXPECT_EQ(keyId, c.keyId);
    EXPECT_EQ(port, c.port);
    // A name that is not a literal address, such as name.invalid, still parses with ok true; the
    // address is left invalid rather than failing the call.
    if (c.address == nullptr) {
      EXPECT_FALSE(address.isValid());
    } else {
      char text[64];
      EXPECT_STREQ(address.toStringA(text), c.address);
    }
  }
}

TEST(NetconfConnectionArguments, OnlyAddressesOfOtherHostsAreUsable) {
  struct Case {
    const char* address;
    bool usable;
  } cases[] = {
      {"198.51.100.2", true}, {"10.1.2.3", true},         {"2001:db8::5", true},  {"0.0.0.0", false},
      {"127.0.0.1", false},   {"127.255.0.9", false},     {"224.0.0.1", false},   {"239.1.1.1", false},
      {"240.0.0.1", false},   {"255.255.255.255", false}, {"169.254.1.1", false}, {"::", false},
      {"::1", false},         {"ff02::1", false},         {"fe80::1", false},     {"febf::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsUsableDeviceAddress(InetAddress::parse(c.address)), c.usable);
  }
  // A default-constructed InetAddress, holding no address at all, is unusable as well.
  EXPECT_FALSE(IsUsableDeviceAddress(InetAddress()));
}

TEST(NetconfModule, RegistrationRecordAndConfiguration) {
  ModuleRegistration* record = nullptr;
  ASSERT_TRUE(KvSubAgentRegister(&record, nullptr));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->magic, KV_MODULE_MAGIC);
  EXPECT_STREQ(record->name, L"NETCONF");
  EXPECT_STREQ(record->version, KV_AGENT_VERSION_STRING);
  const wchar_t* names[] = {L"NETCONF.CheckConnection(*)", L"NETCONF.Pool.SessionsOpen",   L"NETCONF.Pool.SessionsIdle",
                            L"NETCONF.Pool.Connects",       L"NETCONF.Pool.ConnectFailures", L"NETCONF.Cache.Documents",
                            L"NETCONF.Cache.Bytes",         L"NETCONF.Device.LastFailure(*)"};
  // The count must match exactly, so adding or removing a metric also means updating the names
  // list above, in order.
  ASSERT_EQ(record->numMetrics, sizeof(names) / sizeof(names[0]));
  for (size_t i = 0; i < record->numMetrics; i++) EXPECT_STREQ(record->metrics[i].name, names[i]);
  EXPECT_EQ(record->metrics[0].dataType, MetricDataType::Int32);
  EXPECT_STREQ(record->metrics[0].description, L"Result of NETCONF connection check");
  ASSERT_EQ(record->numLists, 1u);
  EXPECT_STREQ(record->lists[0].name, L"NETCONF.Capabilities(*)");
  EXPECT_STREQ(record->lists[0].description, L"List of NETCONF capabilities announced by device");
  EXPECT_EQ(record->numTables, 0u);
  EXPECT_EQ(record->reserved1, nullptr);

  KVCPMessage request(1), response;
  // A false return means the handler does not take the command; both codes are refused here.
  EXPECT_FALSE(record->commandHandler(545, &request, &response, nullptr));
  EXPECT_FALSE(record->commandHandler(427, &request, &response, nullptr));

  {
    Config bad;
    // A value with a unit suffix makes init fail, and the config log names the key, the line and
    // the reason.
    ASSERT_TRUE(bad.loadText("[NETCONF]\nConnectTimeout = 5s\n"));
    kvtest::LogCapture configLog{L"config", kvtest::LineStyle::Severity};
    EXPECT_FALSE(record->init(&bad));  // the module does not load, and the log says where and why
    EXPECT_TRUE(configLog.hasLine(
        L"E Invalid value \"5s\" for NETCONF/ConnectTimeout at line 2: expected a whole number (no unit)"))
        << configLog.dump();
  }
  Config config;
  // Keys left out keep their defaults, which the checks below pin: request time-out 60000 and
  // cache expiration 600.
  ASSERT_TRUE(config.loadText("[NETCONF]\nConnectTimeout = 1500\nSessionIdleTimeout = 90\n"));
  kvtest::LogCapture log{L"netconf"};
  ASSERT_TRUE(record->init(&config));
  EXPECT_EQ(g_netconf.connectTimeout, 1500u);
  EXPECT_EQ(g_netconf.sessionIdleTimeout, 90u);
  EXPECT_EQ(g_netconf.requestTimeout, 60000u);
  EXPECT_EQ(g_netconf.cacheExpirationTime, 600u);
  // The prefix match leaves the rest of the libssh version string open.
  EXPECT_TRUE(log.hasLinePrefix(L"2: Using libssh version 0."));
  EXPECT_TRUE(log.hasLine(L"5: InitializeSessionPool: connection pool initialized"));
  record->shutdown();
  EXPECT_TRUE(log.hasLine(L"5: ShutdownSessionPool: connection pool closed"));

  // A command with an invalid request is handled (and answered with a result code).
  KVCPMessage sequence(543, 1, 5);
  // Command 543 is taken even though the request carries nothing usable; the outcome is reported
  // in field 28 instead of the command being refused.
  EXPECT_TRUE(record->commandHandler(543, &sequence, &response, nullptr));
  EXPECT_EQ(response.getFieldAsUInt32(28), 911u);
}

}  // namespace

// The README's key tables are the module's: every key documented, with the default it has.
TEST(NetconfReadme, KeyTableMatchesTheModule) {
  // An empty result means the README's key tables and NetconfConfigKeys() agree; any other text is
  // shown by the failing expectation.
  EXPECT_EQ(kvtest::CompareReadmeKeyTables(KV_MODULE_README, {NetconfConfigKeys()}), "");
}
