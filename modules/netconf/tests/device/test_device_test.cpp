// The test device answers a real SSH client (OpenSSH's ssh with the netconf subsystem) from
// inside a network namespace: hello exchange, a get with a filter, recording of what arrived.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "temp_dir.h"
#include "test_device.h"

namespace {

// Builds the path of a helper script under the tree named by KV_SOURCE_ROOT, or under the current
// directory when that variable is unset.
std::string PeerScript(const char* name) {
  const char* root = getenv("KV_SOURCE_ROOT");
  return std::string(root != nullptr ? root : ".") + "/modules/netconf/tests/peer/" + name;
}

// Runs the command through /bin/sh with a limit of 60000 as kvtest::Run takes it, and keeps only
// the captured output; the exit code is dropped.
std::string RunCommand(const std::string& cmd) { return kvtest::Run({"/bin/sh", "-c", cmd}, 60000).output; }

TEST(NetconfTestDevice, AnswersAnSshClientInsideANamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  // The process id modulo 100000 keeps concurrent runs from sharing a namespace name; for example,
  // pid 1234567 gives "dself34567".
  std::string ns = "dself" + std::to_string(getpid() % 100000);
  std::string address = RunCommand(PeerScript("netns.sh") + " up " + ns + " 60");
  while (!address.empty() && (address.back() == '\n')) address.pop_back();
  // The script prints the address followed by newlines, which the loop above strips so the
  // comparison sees the bare address.
  ASSERT_EQ(address, "198.51.100.242");

  kvtest::TempDir dir("kvdev");
  ASSERT_TRUE(dir.ok());
  std::string key = dir.file("id");
  // An empty passphrase (-N "") lets ssh run with BatchMode=yes without prompting for one.
  ASSERT_EQ(kvtest::Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}, 60000).exitCode, 0);
  std::ifstream pub(key + ".pub");
  std::string type, base64;
  // A .pub line reads "type base64 comment". Only the first two words are read, and the base64
  // word becomes the device's authorized key.
  pub >> type >> base64;

  DeviceScript script;
  script.authorizedKey = base64;
  // Stored under the empty datastore name. The get below names no datastore, and the reply is
  // expected to carry this document's <interfaces> element.
  script.data[""] = "<interfaces><interface><name>eth0</name></interface></interfaces>";
  TestNetconfDevice device;
  ASSERT_TRUE(device.start("kvnc-" + ns, address, 830, script)) << device.error();

  std::string hello =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hello "
      "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
      "<capability>urn:ietf:params:netconf:base:1.0</capability></capabilities></hello>]]>]]>";
  std::string get =
      "<rpc message-id=\"1\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><get><filter type=\"subtree\">"
      "<interfaces/></filter></get></rpc>]]>]]>";
  // Each message ends with the ]]>]]> marker of base 1.0 framing. The first pause lets the hello
  // exchange finish before the get is sent. The last pause keeps ssh's input open until the reply
  // has come back. The XML uses only double quotes, so it fits inside the shell's single quotes.
  std::string cmd = "(printf '%s' '" + hello + "'; sleep 0.3; printf '%s' '" + get +
                    "'; sleep 1) | timeout 20 ssh -i " + key +
                    " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -p 830 admin@" +
                    address + " -s netconf 2>/dev/null";
  std::string out = RunCommand(cmd);
  // The device is stopped before the checks. Its records of connections, hellos and requests are
  // still read below.
  device.stop();
  RunCommand(PeerScript("netns.sh") + " down " + ns);

  // The device's own hello must offer base 1.1 and session id 42, even though the client offered
  // only 1.0.
  EXPECT_NE(out.find("urn:ietf:params:netconf:base:1.1"), std::string::npos) << out;
  EXPECT_NE(out.find("<session-id>42</session-id>"), std::string::npos) << out;
  EXPECT_NE(
      out.find("<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\"><data><interfaces>"),
      std::string::npos)
      << out;
  EXPECT_EQ(device.connections(), 1);
  // Public key authentication must be the first method the client tried, which shows that the
  // generated key was used.
  EXPECT_EQ(device.authMethodsTried().front(), "publickey");
  ASSERT_EQ(device.clientHellos().size(), 1u);
  auto requests = device.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation, "get");
  EXPECT_EQ(requests[0].messageId, "1");
  EXPECT_FALSE(requests[0].chunked);  // the client announced base 1.0 only
  EXPECT_EQ(requests[0].filter, "<filter type=\"subtree\"><interfaces/></filter>");
}

}  // namespace
