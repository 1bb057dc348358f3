// kvhost with the netconf module against the scriptable test device in a network namespace:
// the metric, the list, a key from the simulated management server, and both commands.
#include <gtest/gtest.h>

#include <fstream>

#include "module_fixture.h"
#include "netconf_interop.h"
#include "test_device.h"
#include "test_namespace.h"

using kvtest::KvhostProcess;

namespace {

TEST(NetconfThroughKvhost, TestDeviceAnswersMetricListAndCommands) {
  TestNamespace ns;
  // The test is skipped, not failed, when the network namespace cannot be brought up.
  if (!ns.up("k")) GTEST_SKIP() << ns.error();
  GeneratedKey key = GenerateKey();
  kvtest::TempDir dir("kvncdev");
  ASSERT_TRUE(dir.ok());
  std::string priv = dir.file("key"), pub = priv + ".pub";
  std::ofstream(priv) << key.privateKey;
  std::ofstream(pub) << key.publicKeyLine << "\n";

  DeviceScript script;
  script.user = "admin";
  script.authorizedKey = key.publicKeyBase64;
  script.data[""] = "<interfaces><interface><name>eth0</name><mtu>1500</mtu></interface></interfaces>";
  TestNetconfDevice device;
  ASSERT_TRUE(device.start(ns.netnsName(), ns.address(), 830, script)) << device.error();

  KvhostProcess host;
  // SshKey registers the key pair under id 21, and the fourth argument of CheckConnection below
  // names that id.
  ASSERT_TRUE(host.start(
      "[Agent]\nListenPort = 0\nModule = netconf.kvx\n[Server]\nId = 3\nSshKey = 21:" + priv + ":" + pub + "\n",
      "-D netconf:7"))
      << host.log();
  const std::string& a = ns.address();
  // The key from the server first, with a wrong password: only the key can log in.
  EXPECT_EQ(MetricValue(host, "NETCONF.CheckConnection(" + a + ",admin,wrong,21)"), "1") << host.log();
  // The first authentication method the device saw must be publickey, which shows that the key,
  // not the wrong password, made the login.
  EXPECT_EQ(device.authMethodsTried().front(), "publickey");
  EXPECT_EQ(MetricValue(host, "NETCONF.CheckConnection(" + a + ",admin,secret)"), "1");
  EXPECT_EQ(device.connections(), 1);  // answered from the pooled session
  EXPECT_EQ(MetricValue(host, "NETCONF.CheckConnection(127.0.0.1,admin,secret)"), "0");
  std::string result;
  std::vector<std::string> caps = ListValues(host, "NETCONF.Capabilities(" + a + ",admin,secret)", &result);
  EXPECT_EQ(result, "Success");
  ASSERT_EQ(caps.size(), 3u);
  EXPECT_EQ(caps[1], "urn:ietf:params:netconf:base:1.1");

  std::vector<CommandField> fields = ConnectionFields(a, "admin", "secret");
  // As in the query helpers of the netconfd test, field 45 carries the maximum age (60 here), 137
  // the number of expressions, and 0x10000000 the first expression.
  for (CommandField f : std::vector<CommandField>{{45, "uint32", "60"},
                                                  {1019, "int16", "0"},
                                                  {1020, "int16", "0"},
                                                  {137, "int32", "1"},
                                                  {0x10000000, "utf8", "/data/interfaces/interface/mtu"}})
    fields.push_back(f);
  // The same query is sent twice. Because the device records a single "get", the second answer
  // must have come from the cached document.
  for (int i = 0; i < 2; i++) {
    CommandAnswer answer = PostCommand(host, 544, fields);
    EXPECT_TRUE(answer.handled) << answer.body;
    EXPECT_EQ(answer.get(28), "0") << answer.body;
    // The answer echoes each expression and puts its value right after it, so the mtu path's value
    // is at 0x10000001.
    EXPECT_EQ(answer.get(0x10000001), "1500");
  }
  int gets = 0;
  for (const auto& r : device.requests()) gets += r.operation == "get";
  EXPECT_EQ(gets, 1);

  std::vector<CommandField> sequence = ConnectionFields(a, "admin", "secret");
  // Field 361 holds the count of RPCs, which follow one per field from 0x10000000. The answer
  // echoes that count, and 0x10000001 holds the reply to the second RPC, the commit.
  sequence.push_back({361, "int32", "2"});
  sequence.push_back({0x10000000, "utf8", "<lock><target><candidate/></target></lock>"});
  sequence.push_back({0x10000001, "utf8", "<commit/>"});
  CommandAnswer answer = PostCommand(host, 543, sequence);
  EXPECT_EQ(answer.get(28), "0") << answer.body;
  EXPECT_EQ(answer.get(361), "2");
  EXPECT_NE(answer.get(0x10000001).find("<ok/>"), std::string::npos);

  EXPECT_EQ(host.stop(), 0);
  // Shutdown closes the pooled session with close-session.
  EXPECT_EQ(device.requests().back().operation, "close-session");
  EXPECT_NE(host.log().find("ShutdownSessionPool: connection pool closed"), std::string::npos);
  device.stop();
}

}  // namespace
