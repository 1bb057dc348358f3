// Scrapes over HTTPS against a local server whose certificates come from a CA made for the test:
// trust through the target's CA file, the system store alone, and switched-off verification.
#include <gtest/gtest.h>

#include "prometheus_module.h"
#include "scrape_target.h"
#include "test_support.h"
#include "scrape_server.h"
#include "test_ca.h"

namespace {

// The TYPE line is a comment, so a successful scrape yields exactly 2 samples: up and node_load1.
const char* const EXPOSITION = "# TYPE up gauge\nup{job=\"tls\"} 1\nnode_load1 0.25\n";

class PrometheusTlsScrapeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The "other" certificate names only other.example, while the server URL's host is 127.0.0.1.
    // That mismatch drives the host-name cases below.
    ASSERT_TRUE(pki.ok() && pki.addServerCertificate("other", "DNS:other.example"))
        << "openssl could not make the test certificates";
    ASSERT_TRUE(InitializeLibCURL(nullptr));
  }
  void TearDown() override { PrometheusClearState(); }

  kvtest::TestCa pki;
  LogCapture log;
};

TEST_F(PrometheusTlsScrapeTest, CertificateVerification) {
  TlsScrapeServer server(pki.certificate("server"), pki.key("server"), EXPOSITION);
  TlsScrapeServer otherHost(pki.certificate("other"), pki.key("other"), EXPOSITION);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(otherHost.ok());
  const std::wstring completed = L"D6 t: scrape completed (2 samples)";
  const std::wstring failed = L"D5 t: call to curl_easy_perform() failed (";
  const struct {
    const char* what;
    TlsScrapeServer* server;
    bool useCa;
    bool verifyPeer;
    bool verifyHost;
    bool success;
    std::wstring log;  // expected last line, compared up to its length
  } cases[] = {
      {"trusted through the CA file", &server, true, true, true, true, completed},
      {"system CAs only", &server, false, true, true, false, failed + L"SSL certificate problem"},
      {"verification off", &server, false, false, false, true, completed},
      {"other host name", &otherHost, true, true, true, false,
       failed + L"SSL: no alternative certificate subject name matches target host name"},
      {"other host name, host not verified", &otherHost, true, true, false, true, completed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the shared target list so each case starts with its single target "t".
    PrometheusClearState();
    auto* t = new ScrapeTarget();
    g_prometheus.targets.add(t);
    wcslcpy(t->name, L"t", 64);
    strlcpy(t->url, c.server->url().c_str(), sizeof(t->url));
    t->timeout = 10000;
    t->verifyPeer = c.verifyPeer;
    t->verifyHost = c.verifyHost;
    if (c.useCa) strlcpy(t->caCertificate, pki.caFile().c_str(), sizeof(t->caCertificate));
    // Samples of an earlier scrape, which a failed one must leave in place.
    t->samples = ParseExpositionFormat("old 1\n");
    // Taking the count before the scrape lets the checks below require exactly one new request on
    // success and none on failure.
    const int requestsBefore = c.server->requests();
    log.clear();
    // Seconds, the unit in which `lastScrapeTime` is compared.
    const int64_t before = GetCurrentTimeMs() / 1000;

    EXPECT_EQ(t->scrape(), c.success);
    EXPECT_EQ(t->lastScrapeStatus, c.success);
    EXPECT_GE(t->lastScrapeTime, before);
    EXPECT_TRUE(log.hasLinePrefix(c.log));
    // The samples are read under the target's lock, the same lock the scrape uses to swap them in.
    LockGuard guard(t->lock);
    ASSERT_NE(t->samples, nullptr);
    if (c.success) {
      EXPECT_EQ(c.server->requests(), requestsBefore + 1);
      ASSERT_EQ(t->samples->size(), 2);
      EXPECT_STREQ(t->samples->get(0)->name(), "up");
      EXPECT_STREQ(t->samples->get(0)->findLabel("job"), "tls");
      EXPECT_STREQ(t->samples->get(1)->name(), "node_load1");
      EXPECT_EQ(t->samples->get(1)->value, 0.25);
    } else {
      // The handshake failed, so no request reached the server.
      EXPECT_EQ(c.server->requests(), requestsBefore);
      ASSERT_EQ(t->samples->size(), 1);
      EXPECT_STREQ(t->samples->get(0)->name(), "old");
    }
  }
}

// The TLS connection outlives the scrape: later scrapes make no new handshake.
TEST_F(PrometheusTlsScrapeTest, ScrapesReuseTheirTlsConnection) {
  TlsScrapeServer server(pki.certificate("server"), pki.key("server"), EXPOSITION);
  ASSERT_TRUE(server.ok());
  auto* t = new ScrapeTarget();
  g_prometheus.targets.add(t);
  wcslcpy(t->name, L"t", 64);
  strlcpy(t->url, server.url().c_str(), sizeof(t->url));
  strlcpy(t->caCertificate, pki.caFile().c_str(), sizeof(t->caCertificate));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(t->scrape());
  std::vector<kvtest::RecordedRequest> r = server.rawRequests();
  ASSERT_EQ(r.size(), 3u);
  // A nonzero port first, so that the equality checks below cannot pass on two unset ports.
  EXPECT_NE(r[0].clientPort, 0);
  EXPECT_EQ(r[1].clientPort, r[0].clientPort);
  EXPECT_EQ(r[2].clientPort, r[0].clientPort);
}

}  // namespace
