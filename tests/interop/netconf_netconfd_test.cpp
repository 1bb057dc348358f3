// kvhost with the netconf module against an independent NETCONF server: netconfd behind
// OpenSSH's sshd (subsystem "netconf") in a network namespace, with a test user that has a
// password and an authorized key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "netconf_interop.h"
#include "ssh_algorithms.h"
#include "test_namespace.h"

using kvtest::KvhostProcess;

namespace {

const char* const kUser = "kvnctest";
const char* const kPassword = "Kv-nc-test-7";

using kvtest::ReadFile;

// The namespace with netconfd and sshd in it; everything is stopped and removed at the end.
class NetconfdPeer {
public:
  // flavour "old": sshd speaks only ssh-rsa, diffie-hellman-group14-sha1, aes128-cbc, hmac-sha1.
  bool start(const std::string& flavour = "") {
    if (!m_ns.up("d")) {
      m_error = m_ns.error();
      return false;
    }
    if (!m_temp.ok()) return false;
    m_dir = m_temp.path();
    int status = 0;
    // Test processes that run at the same time would both change the test user's password;
    // the start-ups take turns.
    std::string out = TestNamespace::run(
        "flock -w 120 /tmp/kvnc-netconfd-peer.lock " + TestNamespace::peerScript("netconfd_peer.sh") + " start " +
            m_dir + " " + m_ns.name() + " " + m_ns.address() + " " + kUser + " " + kPassword + " " + flavour + " 2>&1",
        &status);
    if (status != 0) m_error = "netconfd_peer.sh start failed (" + std::to_string(status) + "): " + out;
    return status == 0;
  }
  ~NetconfdPeer() {
    if (!m_dir.empty()) {
      TestNamespace::run(TestNamespace::peerScript("netconfd_peer.sh") + " stop " + m_dir + " 2>&1");
    }
  }
  const std::string& address() const { return m_ns.address(); }
  const std::string& dir() const { return m_dir; }
  const std::string& error() const { return m_error; }
  std::string sshdLog() const { return ReadFile(m_dir + "/sshd.log"); }
  // sshd comes back with a new host key, as after a reinstallation; its log starts afresh.
  bool rekey() {
    int status = 0;
    std::string out = TestNamespace::run(
        TestNamespace::peerScript("netconfd_peer.sh") + " rekey " + m_dir + " " + m_ns.name() + " 2>&1", &status);
    if (status != 0) m_error = "netconfd_peer.sh rekey failed: " + out;
    return status == 0;
  }

private:
  TestNamespace m_ns;
  kvtest::TempDir m_temp{"kvncd"};
  std::string m_dir;
  std::string m_error;
};

bool PeerAvailable(std::string* reason) {
  if (geteuid() != 0) {
    *reason = "network namespaces and a test user need root; CI runs these tests as root";
    return false;
  }
  if (access("/usr/sbin/netconfd", X_OK) != 0 || access("/usr/sbin/sshd", X_OK) != 0) {
    *reason = "netconfd and openssh-server are not installed (./kv installs the test packages)";
    return false;
  }
  return true;
}

std::string Metric(const NetconfdPeer& peer, const std::string& login, const std::string& password,
                   const std::string& key = "") {
  return "NETCONF.CheckConnection(" + peer.address() + "," + login + "," + password + (key.empty() ? "" : "," + key) +
         ")";
}

TEST(NetconfWithNetconfd, CheckConnectionWithPasswordKeyAndWrongPassword) {
  std::string reason;
  if (!PeerAvailable(&reason)) GTEST_SKIP() << reason;
  NetconfdPeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();

  {
    KvhostProcess host;
    ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = netconf.kvx\n", "-D netconf:7")) << host.log();
    EXPECT_EQ(MetricValue(host, Metric(peer, kUser, "wrong-password")), "0") << host.log();
    EXPECT_EQ(MetricValue(host, Metric(peer, kUser, kPassword)), "1") << host.log();
    std::string result;
    std::vector<std::string> caps =
        ListValues(host, "NETCONF.Capabilities(" + peer.address() + "," + kUser + "," + kPassword + ")", &result);
    EXPECT_EQ(result, "Success");
    EXPECT_NE(std::find(caps.begin(), caps.end(), "urn:ietf:params:netconf:base:1.1"), caps.end());
    EXPECT_NE(std::find(caps.begin(), caps.end(), "urn:ietf:params:netconf:capability:candidate:1.0"), caps.end());
    bool interfaces = false;
    for (const std::string& c : caps) interfaces |= c.find("module=ietf-interfaces") != std::string::npos;
    EXPECT_TRUE(interfaces);
    EXPECT_EQ(host.stop(), 0);
    std::string log = host.log();
    // Both sides announced base 1.1: everything after the hellos went in chunked framing, and
    // the capability list came from the pooled session.
    EXPECT_NE(log.find("with " + peer.address() + ":830 (version 1.1, "), std::string::npos) << log;
    EXPECT_NE(log.find("AcquireSession: acquired existing session kvnctest@" + peer.address()), std::string::npos);
    EXPECT_NE(log.find("is ssh-ed25519 SHA256:"), std::string::npos);
  }
  EXPECT_NE(peer.sshdLog().find(std::string("Accepted password for ") + kUser), std::string::npos) << peer.sshdLog();

  // The user's key, served by kvhost's simulated management server; the password is wrong, so
  // only the key can log in.
  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = netconf.kvx\n[Server]\nId = 9\nSshKey = 4:" + peer.dir() +
                             "/userkey:" + peer.dir() + "/userkey.pub\n",
                         "-D netconf:9"))
      << host.log();
  EXPECT_EQ(MetricValue(host, Metric(peer, kUser, "wrong-password", "4")), "1") << host.log();
  EXPECT_EQ(host.stop(), 0);
  EXPECT_NE(peer.sshdLog().find(std::string("Accepted publickey for ") + kUser), std::string::npos) << peer.sshdLog();
  EXPECT_NE(host.log().find("GetSshKey(4): request key from server"), std::string::npos);
}

std::vector<CommandField> QueryFields(const NetconfdPeer& peer, uint32_t maxAge, int datastore, int filterType,
                                      const std::string& filter, const std::vector<std::string>& expressions) {
  std::vector<CommandField> f = ConnectionFields(peer.address(), kUser, kPassword);
  f.push_back({45, "uint32", std::to_string(maxAge)});
  f.push_back({1019, "int16", std::to_string(datastore)});
  f.push_back({1020, "int16", std::to_string(filterType)});
  if (!filter.empty()) f.push_back({232, "utf8", filter});
  f.push_back({137, "int32", std::to_string(expressions.size())});
  for (size_t k = 0; k < expressions.size(); k++)
    f.push_back({0x10000000 + static_cast<uint32_t>(k), "utf8", expressions[k]});
  return f;
}

std::vector<CommandField> SequenceFields(const NetconfdPeer& peer, const std::vector<std::string>& operations) {
  std::vector<CommandField> f = ConnectionFields(peer.address(), kUser, kPassword);
  f.push_back({361, "int32", std::to_string(operations.size())});
  for (size_t i = 0; i < operations.size(); i++)
    f.push_back({0x10000000 + static_cast<uint32_t>(i), "utf8", operations[i]});
  return f;
}

TEST(NetconfWithNetconfd, DocumentQueriesAndRpcSequences) {
  std::string reason;
  if (!PeerAvailable(&reason)) GTEST_SKIP() << reason;
  NetconfdPeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = netconf.kvx\n", "-D netconf:7")) << host.log();

  // Operational state of the namespace's interfaces, two values from one document.
  const std::string filter = "<interfaces-state xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"/>";
  std::vector<std::string> expressions = {"/data/interfaces-state/interface[name='lo']/oper-status",
                                          "count(/data/interfaces-state/interface)",
                                          "/data/interfaces-state/interface[name='lo']/statistics/in-octets"};
  CommandAnswer first = PostCommand(host, 544, QueryFields(peer, 300, 0, 1, filter, expressions));
  ASSERT_EQ(first.get(28), "0") << first.body << host.log();
  EXPECT_EQ(first.get(137), "3") << first.body;
  EXPECT_EQ(first.get(0x10000000), expressions[0]);
  EXPECT_FALSE(first.get(0x10000001).empty());
  EXPECT_EQ(first.get(0x10000003), "2") << first.body;  // lo and the veth end
  CommandAnswer second = PostCommand(host, 544, QueryFields(peer, 300, 0, 1, filter, expressions));
  EXPECT_EQ(second.get(28), "0");
  EXPECT_EQ(second.get(0x10000005), first.get(0x10000005));  // the same document: counters unchanged
  std::string log = host.log();
  EXPECT_EQ(CountOccurrences(log, "QueryNetconfDocument: refreshing document"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "QueryNetconfDocument: using cached document"), 1) << log;

  // A sequence that changes the configuration (candidate, then commit), and a check of the
  // running configuration afterwards.
  const std::string config =
      "<nacm xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-acm\"><read-default>deny</read-default></nacm>";
  CommandAnswer run = PostCommand(
      host, 543,
      SequenceFields(peer, {"<lock><target><candidate/></target></lock>",
                            "<edit-config><target><candidate/></target><config>" + config + "</config></edit-config>",
                            "<commit/>", "<unlock><target><candidate/></target></unlock>"}));
  EXPECT_EQ(run.get(28), "0") << run.body;
  EXPECT_EQ(run.get(361), "4") << run.body;
  for (uint32_t i = 0; i < 4; i++)
    EXPECT_NE(run.get(0x10000000 + i).find("ok"), std::string::npos) << run.get(0x10000000 + i);
  CommandAnswer check =
      PostCommand(host, 544,
                  QueryFields(peer, 0, 1, 1, "<nacm xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-acm\"/>",
                              {"/data/nacm/read-default"}));
  EXPECT_EQ(check.get(28), "0") << check.body;
  EXPECT_EQ(check.get(0x10000001), "deny") << check.body;

  // An edit the device refuses stops the sequence there.
  CommandAnswer refused =
      PostCommand(host, 543,
                  SequenceFields(peer, {"<lock><target><candidate/></target></lock>",
                                        "<edit-config><target><candidate/></target><config><no-such-node "
                                        "xmlns=\"urn:example:none\"/></config></edit-config>",
                                        "<commit/>", "<unlock><target><candidate/></target></unlock>"}));
  EXPECT_EQ(refused.get(28), "0") << refused.body;
  EXPECT_EQ(refused.get(361), "2") << refused.body;
  EXPECT_NE(refused.get(0x10000001).find("rpc-error"), std::string::npos) << refused.body;
  EXPECT_FALSE(refused.has(0x10000002));
  EXPECT_NE(host.log().find("ExecuteNETCONFRequest: RPC 2 of 4 on " + peer.address() +
                            ":830 returned error, aborting sequence"),
            std::string::npos);
  EXPECT_EQ(host.stop(), 0);
}

// Host keys against OpenSSH's sshd: a file from ssh-keyscan lets strict connect; an empty file,
// and a device whose host key was regenerated, are refused before any authentication.
TEST(NetconfWithNetconfd, HostKeyPolicies) {
  std::string reason;
  if (!PeerAvailable(&reason)) GTEST_SKIP() << reason;
  NetconfdPeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  const std::string scanned = peer.dir() + "/scanned_known_hosts", empty = peer.dir() + "/empty_known_hosts",
                    learned = peer.dir() + "/learned_known_hosts";
  TestNamespace::run("ssh-keyscan -p 830 -t ed25519 " + peer.address() + " > " + scanned + " 2>/dev/null");
  ASSERT_NE(ReadFile(scanned).find("[" + peer.address() + "]:830 ssh-ed25519 "), std::string::npos)
      << ReadFile(scanned);
  std::ofstream(empty).close();

  auto check = [&](const std::string& policy, const std::string& file, std::string* log) {
    KvhostProcess host;
    EXPECT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = netconf.kvx\n[NETCONF]\nHostKeyPolicy = " + policy +
                               "\nKnownHostsFile = " + file + "\n",
                           "-D netconf:6"))
        << host.log();
    std::string value = MetricValue(host, Metric(peer, kUser, kPassword));
    EXPECT_EQ(host.stop(), 0);
    *log = host.log();
    return value;
  };
  std::string log;
  EXPECT_EQ(check("strict", scanned, &log), "1") << log;
  const size_t authenticatedBefore = CountOccurrences(peer.sshdLog(), "Accepted password for ");

  EXPECT_EQ(check("strict", empty, &log), "0") << log;
  EXPECT_NE(log.find("host key of " + peer.address() +
                     ":830 refused (unknown host, policy strict): presented ssh-ed25519 SHA256:"),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadFile(empty), "");

  // First contact under accept-new: recorded, connected.
  EXPECT_EQ(check("accept-new", learned, &log), "1") << log;
  EXPECT_NE(log.find("host key of " + peer.address() + ":830 recorded: ssh-ed25519 SHA256:"), std::string::npos) << log;
  const std::string recorded = ReadFile(learned);
  EXPECT_EQ(recorded.rfind("[" + peer.address() + "]:830 ssh-ed25519 ", 0), 0u) << recorded;
  EXPECT_EQ(static_cast<size_t>(CountOccurrences(peer.sshdLog(), "Accepted password for ")), authenticatedBefore + 1)
      << "the refused connection must not have authenticated";

  // The device gets a new host key: accept-new refuses it, and sshd saw no authentication.
  ASSERT_TRUE(peer.rekey()) << peer.error();
  EXPECT_EQ(check("accept-new", learned, &log), "0") << log;
  EXPECT_NE(log.find("refused (key changed, policy accept-new): presented ssh-ed25519 SHA256:"), std::string::npos)
      << log;
  EXPECT_NE(log.find(", recorded ssh-ed25519 SHA256:"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(learned), recorded);
  const std::string sshd = peer.sshdLog();
  // The agent connected, exchanged keys and left before authentication ("[preauth]").
  EXPECT_NE(sshd.find(" [preauth]"), std::string::npos) << sshd;
  EXPECT_EQ(CountOccurrences(sshd, "Connection closed by "), 1) << sshd;
  for (const char* attempt : {"Accepted ", "Failed ", "authenticating user", "Invalid user", "Postponed"})
    EXPECT_EQ(sshd.find(attempt), std::string::npos) << attempt << " in:\n" << sshd;
}

}  // namespace

namespace {

// A device that speaks only what old devices speak. Under libssh's defaults each check names
// what the device offers, what the agent allowed and the key that allows the device's choice;
// with the four keys set the check connects and both server commands work.
TEST(NetconfWithNetconfd, OldDeviceNeedsTheAlgorithmKeys) {
  std::string reason;
  if (!PeerAvailable(&reason)) GTEST_SKIP() << reason;
  NetconfdPeer peer;
  ASSERT_TRUE(peer.start("old")) << peer.error();
  const struct {
    int kind;
    const char* algorithm;
    const char* noun;
  } steps[] = {
      // libssh negotiates in this order and names the first method without a match.
      {SSH_ALGO_KEX, "diffie-hellman-group14-sha1", "key exchange algorithm"},
      {SSH_ALGO_HOST_KEY, "ssh-rsa", "host key algorithm"},
      {SSH_ALGO_CIPHER, "aes128-cbc", "cipher"},
      {SSH_ALGO_MAC, "hmac-sha1", "MAC"},
  };
  std::string settings = "[Agent]\nListenPort = 0\nModule = netconf.kvx\n[NETCONF]\n";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.algorithm);
    std::string key(SshAlgorithmKey(step.kind), SshAlgorithmKey(step.kind) + wcslen(SshAlgorithmKey(step.kind)));
    KvhostProcess host;
    ASSERT_TRUE(host.start(settings)) << host.log();  // default log levels: the warning must show
    const std::string failure = "no common " + std::string(step.noun) + ": device offers " + step.algorithm +
                                "; allowed: " + DefaultSshAlgorithms(step.kind) + "; set " + key + " = +" +
                                step.algorithm + " in [NETCONF] to allow it";
    std::string result, why;
    for (int attempt = 0; attempt < 2; attempt++) {
      EXPECT_EQ(MetricValue(host, Metric(peer, kUser, kPassword), &result, &why), "0");
      EXPECT_EQ(result, "Success");
      EXPECT_EQ(why, "no NETCONF session with " + peer.address() + ":830: " + failure);
    }
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(CountOccurrences(host.log(), "Cannot establish NETCONF session with " + std::string(kUser) + "@" +
                                               peer.address() + ":830: " + failure),
              1)
        << host.log();
    settings += key + " = +" + step.algorithm + "\n";
  }

  KvhostProcess host;
  ASSERT_TRUE(host.start(settings, "-D netconf:6")) << host.log();
  EXPECT_EQ(MetricValue(host, Metric(peer, kUser, kPassword)), "1") << host.log();
  CommandAnswer query = PostCommand(
      host, 544,
      QueryFields(peer, 300, 0, 1, "<interfaces-state xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"/>",
                  {"count(/data/interfaces-state/interface)"}));
  EXPECT_EQ(query.get(28), "0") << query.body << host.log();
  EXPECT_EQ(query.get(0x10000001), "2") << query.body;
  CommandAnswer run = PostCommand(host, 543,
                                  SequenceFields(peer, {"<lock><target><candidate/></target></lock>",
                                                        "<unlock><target><candidate/></target></unlock>"}));
  EXPECT_EQ(run.get(28), "0") << run.body;
  EXPECT_EQ(run.get(361), "2") << run.body;
  EXPECT_EQ(host.stop(), 0);
  EXPECT_NE(host.log().find("is ssh-rsa SHA256:"), std::string::npos) << host.log();
}

// A list with an algorithm libssh does not know stops the module at start, naming it, and with
// it kvhost (a module that does not start is fatal unless --keep-going).
TEST(NetconfAlgorithmKeys, UnknownAlgorithmStopsTheModule) {
  KvhostProcess host;
  EXPECT_FALSE(host.start("[Agent]\nListenPort = 0\nModule = netconf.kvx\n[NETCONF]\nConnectTimeout = 2000\n"
                          "Ciphers = +aes128-cbc,aes128-cbcx\n",
                          "", 20000));
  EXPECT_EQ(host.startExitCode(), 1) << host.log();
  const std::string log = host.log();
  EXPECT_NE(log.find("Invalid value \"+aes128-cbc,aes128-cbcx\" for NETCONF/Ciphers at line 6: libssh does not "
                     "know the cipher \"aes128-cbcx\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Initialization of module NETCONF"), std::string::npos) << log;
}

}  // namespace
