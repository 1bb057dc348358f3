/*
 * Supplies the shared test plumbing: fixture files read from the source tree, a settable clock
 * installed into the weather module, a TLS test server started per test, and fetch settings and
 * service URLs aimed at that server.
 */
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <cstring>
#include <sstream>

#include "weather_clock.h"

std::string ReadFixture(const std::string& name) {
  const char* root = getenv("KV_SOURCE_ROOT");
  // KV_SOURCE_ROOT, when set, overrides the compiled-in source root; a missing fixture records a
  // non-fatal failure and yields an empty string.
  std::string path =
      std::string(root != nullptr ? root : KV_WEATHER_SOURCE_ROOT) + "/modules/weather/tests/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::atomic<int64_t> ManualClock::now{0};

// The shared static `now` is set before the clock is installed, so the first read already sees
// `start`.
ManualClock::ManualClock(int64_t start) {
  now = start;
  SetWeatherClock(&ManualClock::read);
}

ManualClock::~ManualClock() { SetWeatherClock(nullptr); }

TestCa* HttpsServiceTest::s_pki = nullptr;

// `s_pki` starts null and must be created before any test's SetUp runs.
void HttpsServiceTest::SetUp() {
  ASSERT_TRUE(s_pki->ok()) << "openssl could not make the test certificates";
  ASSERT_TRUE(server.start(*s_pki)) << "libmicrohttpd could not start with TLS";
}

FetchSettings HttpsServiceTest::fetchSettings(const char* userAgent) const {
  FetchSettings settings = {};
  settings.timeoutMs = 5000;
  // strlcpy truncates an overlong value to the buffer and always terminates it.
  strlcpy(settings.userAgent, userAgent, sizeof(settings.userAgent));
  strlcpy(settings.caFile, s_pki->caFile().c_str(), sizeof(settings.caFile));
  settings.maxResponseSize = WEATHER_DEFAULT_MAX_RESPONSE;
  return settings;
}

std::string ServiceUrlsConfig(const std::string& base, const std::string& caFile) {
  return "OpenMeteoForecastURL = " + base + "/v1/forecast\nOpenMeteoEnsembleURL = " + base +
         "/v1/ensemble\nMetNoURL = " + base + "/compact\nBrightSkyURL = " + base +
         "/weather\nCACertificate = " + caFile + "\n";
}
