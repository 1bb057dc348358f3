// Helpers shared by the weather module's tests: log capture, fixtures, a settable clock, and
// the test kit's pieces under the names the tests use.
#pragma once

#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "gzip.h"
#include "kavori.h"
#include "log_capture.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "fetch.h"

// The module's messages (tag "weather"), with the debug level raised to 9.
struct LogCapture : kvtest::LogCapture {
  LogCapture() : kvtest::LogCapture(L"weather") {}
};

// The test kit's HTTPS server, CA and gzip, as the weather tests use them.
using kvtest::GzipCompress;
using kvtest::HttpDate;
using kvtest::RecordedRequest;
using kvtest::TestCa;
using kvtest::TestHttpServer;
using kvtest::TestResponse;

// Contents of modules/weather/tests/fixtures/<name>; fails the test when missing.
std::string ReadFixture(const std::string& name);

// A clock that tests set by hand (installed with SetWeatherClock).
struct ManualClock {
  static std::atomic<int64_t> now;
  static int64_t read() { return now.load(); }
  ManualClock(int64_t start);
  ~ManualClock();
};

// 2024-06-01T00:00:00Z, the day of the fixtures.
constexpr int64_t FIXTURE_DAY = 1717200000;

// Base of the suites that talk to the services over HTTPS: one test CA per suite (making it
// runs openssl) and, per test, a server on loopback presenting the CA's certificate.
class HttpsServiceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_pki = new TestCa(); }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }
  void SetUp() override;

  static const TestCa& pki() { return *s_pki; }
  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(server.port()); }
  // Trusts the suite's CA, 5 s for a transfer, the module's default response limit.
  FetchSettings fetchSettings(const char* userAgent) const;

  TestHttpServer server;

private:
  static TestCa* s_pki;
};

// The configuration lines that point every service at `base` and trust `caFile`.
std::string ServiceUrlsConfig(const std::string& base, const std::string& caFile);
