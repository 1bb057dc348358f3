/*
 * Shared set-up of the device tests, plus a key generator for them. SetUpTestSuite creates one
 * network namespace for the whole suite and records a skip reason if that fails. SetUp then either
 * skips the test, or sets the module timeouts, installs a log capture and starts the session pool.
 * TearDown shuts the pool down first, then clears the document cache, device health, SSH keys and
 * connection states, stops the device, removes the fake clock and drops the log capture.
 */
#include "module_fixture.h"

#include "connection_state.h"
#include "device_health.h"

#include <libssh/libssh.h>

TestNamespace* DeviceTest::s_namespace = nullptr;
std::string DeviceTest::s_skipReason;

// Returns an empty GeneratedKey if generation fails. If only an export fails, that field stays
// empty while publicKeyLine is still built, leaving just the type and the comment.
GeneratedKey GenerateKey() {
  GeneratedKey out;
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return out;
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) == SSH_OK) {
    out.privateKey = text;
    ssh_string_free_char(text);
  }
  if (ssh_pki_export_pubkey_base64(key, &text) == SSH_OK) {
    out.publicKeyBase64 = text;
    ssh_string_free_char(text);
  }
  out.publicKeyLine = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + out.publicKeyBase64 + " test@kavori";
  ssh_key_free(key);
  return out;
}

DeviceScript KeyOnlyDevice(const GeneratedKey& key) {
  DeviceScript script;
  script.authorizedKey = key.publicKeyBase64;
  script.allowPassword = false;
  script.allowKbdInt = false;
  return script;
}

// A failed namespace set-up is not fatal here; it turns into a skip in every SetUp of the suite.
void DeviceTest::SetUpTestSuite() {
  s_namespace = new TestNamespace();
  if (!s_namespace->up("m")) s_skipReason = s_namespace->error();
}

void DeviceTest::TearDownTestSuite() {
  delete s_namespace;
  s_namespace = nullptr;
}

void DeviceTest::SetUp() {
  // Skips before any module state is touched, which is why TearDown returns early on the same
  // condition.
  if (!s_skipReason.empty()) GTEST_SKIP() << s_skipReason;
  m_address = InetAddress::parse(s_namespace->address().c_str());
  g_netconf.connectTimeout = 3000;
  g_netconf.requestTimeout = 3000;
  g_netconf.sessionIdleTimeout = 300;
  g_netconf.cacheExpirationTime = 600;
  m_log.reset(new kvtest::LogCapture(L"netconf"));
  InitializeSessionPool();
}

void DeviceTest::TearDown() {
  if (!s_skipReason.empty()) return;
  ShutdownSessionPool();
  ClearDocumentCache();
  ClearDeviceHealth();
  ClearSshKeyCache();
  ClearConnectionStates();
  m_device.stop();
  FakeClock::uninstall();
  m_log.reset();
}

void DeviceTest::startDevice(const DeviceScript& script) {
  ASSERT_TRUE(m_device.start(s_namespace->netnsName(), s_namespace->address(), 830, script)) << m_device.error();
}

NETCONFSession* DeviceTest::acquire(const wchar_t* login, const wchar_t* password, std::shared_ptr<KeyPair> key) {
  return AcquireSession(m_address, 830, login, password, key);
}

std::wstring DeviceTest::addressText() const {
  std::string a = s_namespace->address();
  return std::wstring(a.begin(), a.end());
}
