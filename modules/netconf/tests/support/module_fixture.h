// Fixture of the module's tests against the test device: a namespace for the process, the
// device inside it, a log capture, a settable clock and a clean module state per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "log_capture.h"
#include "netconf_module.h"
#include "commands.h"
#include "document_cache.h"
#include "handlers.h"
#include "session_pool.h"
#include "ssh_keys.h"
#include "netconf_session.h"
#include "test_device.h"
#include "test_namespace.h"
#include "wait_until.h"

// The module's clock, moved by the tests.
class FakeClock {
public:
  static void install(int64_t start = 1800000000) {
    s_now = start;
    SetNetconfTimeSource([] { return s_now.load(); });
  }
  static void uninstall() { SetNetconfTimeSource(nullptr); }
  static void set(int64_t now) { s_now = now; }
  static void advance(int64_t seconds) { s_now += seconds; }
  static int64_t now() { return s_now.load(); }

private:
  static inline std::atomic<int64_t> s_now{0};
};

// A key pair made with libssh: the private key in the form the server sends it, the public
// key as "TYPE BASE64 COMMENT" and its base64 part alone.
struct GeneratedKey {
  std::string privateKey;
  std::string publicKeyLine;
  std::string publicKeyBase64;
};
GeneratedKey GenerateKey();
// A device that accepts this key and nothing else (no password, no keyboard-interactive).
DeviceScript KeyOnlyDevice(const GeneratedKey& key);

class DeviceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Starts the device with the script on port 830 of the namespace address.
  void startDevice(const DeviceScript& script);
  // Opens a session with the script's default credentials (admin/secret).
  NETCONFSession* acquire(const wchar_t* login = L"admin", const wchar_t* password = L"secret",
                          std::shared_ptr<KeyPair> key = nullptr);
  std::wstring addressText() const;

  static TestNamespace* s_namespace;
  static std::string s_skipReason;
  InetAddress m_address;
  TestNetconfDevice m_device;
  std::unique_ptr<kvtest::LogCapture> m_log;
};
