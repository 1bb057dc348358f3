// Device host keys checked against a known_hosts file: trust on first use, strict, and the
// refusals, against the test device (which makes itself a new host key at every start).
#include "host_key_policy.h"
#include "module_fixture.h"
#include "temp_dir.h"

namespace {

using kvtest::ReadFile;

// Prepends the [NETCONF] section header, fails the test if the text does not parse, and returns
// what LoadNetconfConfig returns.
bool LoadPolicy(const std::string& settings) {
  Config config;
  std::string error;
  EXPECT_TRUE(config.loadText(("[NETCONF]\n" + settings).c_str(), &error)) << error;
  return LoadNetconfConfig(&config);
}

class HostKeyTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(m_dir.ok());
    // Only the path is chosen here. The file itself does not exist until a policy or a test writes
    // it.
    m_file = m_dir.file("known_hosts");
  }
  void TearDown() override {
    // The policy is reset so the one loaded here does not carry into other tests.
    ResetHostKeyPolicy();
    DeviceTest::TearDown();
  }
  void usePolicy(const char* policy) {
    ASSERT_TRUE(LoadPolicy(std::string("HostKeyPolicy = ") + policy + "\nKnownHostsFile = " + m_file + "\n"));
  }
  // Connects and drops the session again; true when it connected.
  bool connects() {
    // The session is released at once. The return value only says whether acquisition succeeded.
    NETCONFSession* s = acquire();
    if (s != nullptr) ReleaseSession(s, true);
    return s != nullptr;
  }
  std::wstring refusalPrefix(const wchar_t* reason, const wchar_t* policy) const {
    // The text of a refusal up to the fingerprint of the presented key, which changes with every
    // device start.
    return L"NETCONFSession::connect: host key of " + addressText() + L":830 refused (" + reason + L", policy " +
           policy + L"): presented ssh-ed25519 SHA256:";
  }
  // The one refusal line (whatever its level), or empty.
  std::wstring refusal() const {
    std::wstring found;
    for (const std::wstring& line : m_log->lines())
      if (line.find(L"refused (") != std::wstring::npos) found += line.substr(line.find(L": ") + 2);
    return found;
  }
  kvtest::TempDir m_dir{"kv-netconf-hostkeys"};
  std::string m_file;
};

TEST_F(HostKeyTest, FirstContactIsRecordedAndAChangedKeyRefusedWithoutAuthenticating) {
  usePolicy("accept-new");
  startDevice(DeviceScript());
  ASSERT_TRUE(connects()) << m_log->dump();
  const std::string recorded = ReadFile(m_file);
  const std::wstring wideAddress = addressText();
  const std::string address(wideAddress.begin(), wideAddress.end());
  // Because the port is not 22, the entry starts with "[address]:port", as in OpenSSH known_hosts
  // files.
  EXPECT_EQ(recorded.rfind("[" + address + "]:830 ssh-ed25519 ", 0), 0u) << recorded;
  EXPECT_TRUE(m_log->hasLinePrefix(L"0: NETCONFSession::connect: host key of " + addressText() +
                                   L":830 recorded: ssh-ed25519 SHA256:"))
      << m_log->dump();

  // Known now: strict accepts it, accept-new does not record it twice.
  usePolicy("strict");
  EXPECT_TRUE(connects()) << m_log->dump();
  usePolicy("accept-new");
  EXPECT_TRUE(connects());
  EXPECT_EQ(ReadFile(m_file), recorded);

  // The device comes back with another key: refused under both policies, before any
  // authentication, and the file keeps the old key.
  m_device.stop();
  // Restarting the device gives it a new host key.
  startDevice(DeviceScript());
  for (const wchar_t* policy : {L"accept-new", L"strict"}) {
    usePolicy(policy == std::wstring(L"strict") ? "strict" : "accept-new");
    // A new capture for each policy, so refusal() sees only this attempt's lines.
    m_log.reset(new kvtest::LogCapture(L"netconf"));
    EXPECT_FALSE(connects());
    std::wstring line = refusal();
    EXPECT_EQ(line.rfind(refusalPrefix(L"key changed", policy), 0), 0u) << m_log->dump();
    // Both fingerprints, and they differ.
    size_t presented = line.find(L"presented ssh-ed25519 "), known = line.find(L", recorded ssh-ed25519 ");
    ASSERT_NE(known, std::wstring::npos) << line;
    // 22 and 23 are the lengths of "presented ssh-ed25519 " and ", recorded ssh-ed25519 ". The two
    // substrings are therefore the presented and the recorded fingerprints.
    EXPECT_NE(line.substr(presented + 22, known - presented - 22), line.substr(known + 23));
  }
  EXPECT_TRUE(m_device.authMethodsTried().empty()) << "credentials went to a refused device";
  EXPECT_EQ(ReadFile(m_file), recorded);
}

TEST_F(HostKeyTest, StrictRefusesUnknownDevices) {
  startDevice(DeviceScript());
  // Tried twice: first with no known_hosts file, then with an empty one.
  for (bool fileExists : {false, true}) {
    SCOPED_TRACE(fileExists ? "empty file" : "no file");
    if (fileExists) {
      ASSERT_TRUE(kvtest::WriteFile(m_file, ""));
    }
    usePolicy("strict");
    m_log.reset(new kvtest::LogCapture(L"netconf"));
    EXPECT_FALSE(connects());
    EXPECT_EQ(refusal().rfind(refusalPrefix(L"unknown host", L"strict"), 0), 0u) << m_log->dump();
    EXPECT_NE(refusal().find(L", recorded none"), std::wstring::npos);
    // A missing file is named at start and after the refusal, with how to fill it.
    const std::wstring missing = L"0: KnownHostsFile " + std::wstring(m_file.begin(), m_file.end()) +
                                 L" does not exist: with HostKeyPolicy strict every device is refused until its "
                                 L"key is there (ssh-keyscan -p 830 DEVICE >> " +
                                 std::wstring(m_file.begin(), m_file.end()) + L")";
    // The hint about the missing file is logged only when the file does not exist.
    EXPECT_EQ(m_log->countLines(missing), fileExists ? 0 : 1) << m_log->dump();
    // A refused device leaves nothing in the pool.
    EXPECT_EQ(GetSessionPoolSize(), 0);
  }
  EXPECT_TRUE(m_device.authMethodsTried().empty());
}

TEST(HostKeyPolicyConfig, StrictWithAMissingFileIsWarnedAtStart) {
  kvtest::LogCapture log(L"netconf");
  ASSERT_TRUE(LoadPolicy("HostKeyPolicy = strict\nKnownHostsFile = /nonexistent/known_hosts\n"));
  EXPECT_TRUE(log.hasLinePrefix(L"0: KnownHostsFile /nonexistent/known_hosts does not exist: with HostKeyPolicy strict"))
      << log.dump();
  ASSERT_TRUE(LoadPolicy("HostKeyPolicy = accept-new\nKnownHostsFile = /nonexistent/known_hosts\n"));
  // Loading accept-new adds no line, so the only line is the earlier warning under strict.
  EXPECT_EQ(log.lines().size(), 1u) << log.dump();  // accept-new makes the file itself
  ResetHostKeyPolicy();
}

TEST(HostKeyPolicyConfig, Values) {
  // "Strict" is accepted despite its capital letter. Strict without a KnownHostsFile fails to
  // load, and so does an unknown value such as "yes".
  const struct {
    const char* settings;
    bool ok;
    HostKeyPolicy policy;
  } cases[] = {
      {"", true, HostKeyPolicy::None},
      {"HostKeyPolicy = none", true, HostKeyPolicy::None},
      {"HostKeyPolicy = Strict\nKnownHostsFile = /tmp/x", true, HostKeyPolicy::Strict},
      {"HostKeyPolicy = accept-new\nKnownHostsFile = /tmp/x", true, HostKeyPolicy::AcceptNew},
      {"HostKeyPolicy = strict", false, HostKeyPolicy::None},
      {"HostKeyPolicy = yes\nKnownHostsFile = /tmp/x", false, HostKeyPolicy::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // The policy is reset before each row, so a row that fails to load cannot inherit an earlier
    // row's policy.
    ResetHostKeyPolicy();
    EXPECT_EQ(LoadPolicy(std::string(c.settings) + "\n"), c.ok);
    if (c.ok) {
      EXPECT_EQ(g_hostKeyPolicy, c.policy);
    }
  }
  ResetHostKeyPolicy();
}

}  // namespace
