// A real Prometheus remote-writes to a locked-down receiver in kvhost: HTTPS with a server
// certificate and a client certificate (made with openssl at test time), and basic or bearer
// credentials. Right credentials deliver the mapped values; a wrong password delivers nothing
// and shows up in Prometheus's failure counter. Plus the refusals a plain HTTP client sees.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <jansson.h>

#include "http_client.h"
#include "kvhost_json.h"
#include "kvhost_process.h"
#include "wait_until.h"
#include "prometheus_server.h"
#include "test_ca.h"

namespace {

using kvtest::KvhostProcess;

constexpr int kWaitMs = 60000;

// Prometheus sends on its own schedule: poll every 200 ms for at most kWaitMs.
bool WaitFor(const std::function<bool()>& done) { return kvtest::WaitUntil(done, kWaitMs, 200); }

bool Pushed(const KvhostProcess& host, const std::string& name) {
  std::string body;
  if (host.get("/v1/pushed", &body) != 200) return false;
  return json_object_get(kvtest::ParseJson(body).get(), name.c_str()) != nullptr;
}

// An empty POST as curl would send it: the receiver must refuse before reading a body.
kvtest::HttpReply Post(const std::string& url, const std::string& caFile, const std::string& certBase,
                       const char* userPassword) {
  kvtest::HttpClientOptions options;
  options.caFile = caFile;
  if (!certBase.empty()) {
    options.certFile = certBase + ".pem";
    options.keyFile = certBase + ".key";
  }
  if (userPassword != nullptr) options.authorization = "Basic " + kvtest::Base64(userPassword);
  return kvtest::HttpPostWith(url, "", options);
}

class RemoteWriteTls : public ::testing::Test {
protected:
  void SetUp() override {
    // The kit's CA and its "server" certificate for 127.0.0.1, a client certificate of that CA
    // and one of the unrelated CA (a client the receiver must not trust).
    ASSERT_TRUE(m_certs.ok() && m_certs.addClientCertificate("client", "DNS:prometheus.test") &&
                m_certs.addClientCertificate("stranger", "DNS:prometheus.test", kvtest::TestCa::Signer::Unrelated))
        << "openssl must be installed";
    m_port = FreeLoopbackPort();
    ASSERT_TRUE(m_host.start(
        "[Agent]\nListenPort = 0\nModule = prometheus.kvx\n[Prometheus]\nPort = " + std::to_string(m_port) +
            "\nTLSCertificate = " + m_certs.file("server.pem") + "\nTLSKey = " + m_certs.file("server.key") +
            "\nTLSClientCA = " + m_certs.file("ca.pem") +
            "\nLogin = prometheus\nPassword = s3cret-pass\nBearerToken = tok-123\n"
            "Metric = up:Target.Up:instance,job\n",
        "-D prometheus:5"))
        << m_host.log();
  }
  void TearDown() override { EXPECT_EQ(m_host.stop(), 0) << m_host.log(); }
  std::string tlsLines() const {
    return "    tls_config: {ca_file: " + m_certs.file("ca.pem") + ", cert_file: " + m_certs.file("client.pem") +
           ", key_file: " + m_certs.file("client.key") + "}\n";
  }
  std::string url(const char* scheme = "https") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + "/api/v1/write";
  }
  kvtest::TestCa m_certs;
  uint16_t m_port = 0;
  KvhostProcess m_host;
};

TEST_F(RemoteWriteTls, PrometheusDeliversWithBasicOrBearerAndNothingWithAWrongPassword) {
  const struct {
    const char* what;
    std::string authLines;
    bool accepted;
  } runs[] = {
      {"basic_auth", "    basic_auth: {username: prometheus, password: s3cret-pass}\n", true},
      {"authorization", "    authorization: {type: Bearer, credentials: tok-123}\n", true},
      {"wrong password", "    basic_auth: {username: prometheus, password: s3cret-pas}\n", false},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    PrometheusServer prometheus;
    ASSERT_TRUE(prometheus.start(m_port, "https", tlsLines() + run.authLines)) << prometheus.log();
    const std::string up = "Target.Up(127.0.0.1:" + std::to_string(prometheus.port()) + ",prometheus)";
    if (run.accepted) {
      EXPECT_TRUE(WaitFor([&] { return Pushed(m_host, up); })) << prometheus.log() << m_host.log();
      EXPECT_EQ(prometheus.ownMetric("prometheus_remote_storage_samples_failed_total"), 0);
    } else {
      EXPECT_TRUE(WaitFor([&] { return prometheus.ownMetric("prometheus_remote_storage_samples_failed_total") > 0; }))
          << prometheus.log();
      EXPECT_FALSE(Pushed(m_host, up));
      EXPECT_NE(prometheus.log().find("401 Unauthorized"), std::string::npos) << prometheus.log();
    }
    prometheus.stop();
  }
  EXPECT_NE(m_host.log().find("Request refused: missing or wrong credentials"), std::string::npos);
  EXPECT_EQ(m_host.log().find("s3cret"), std::string::npos) << "a password in the log";
  EXPECT_EQ(m_host.log().find("tok-123"), std::string::npos) << "a token in the log";
}

TEST_F(RemoteWriteTls, RefusalsSeenByAnHttpClient) {
  const std::string ca = m_certs.file("ca.pem"), client = m_certs.file("client"), stranger = m_certs.file("stranger");
  kvtest::HttpReply none = Post(url(), ca, client, nullptr);
  EXPECT_EQ(none.status, 401) << curl_easy_strerror(none.code);
  EXPECT_EQ(none.body, "Unauthorized");
  EXPECT_NE(none.headers.find("WWW-Authenticate: Basic realm="), std::string::npos) << none.headers;
  EXPECT_NE(none.headers.find("WWW-Authenticate: Bearer realm="), std::string::npos) << none.headers;
  EXPECT_EQ(Post(url(), ca, client, "prometheus:wrong").status, 401);
  // Right credentials but no client certificate, or one of another CA.
  EXPECT_EQ(Post(url(), ca, "", "prometheus:s3cret-pass").status, 403);
  EXPECT_EQ(Post(url(), ca, stranger, "prometheus:s3cret-pass").status, 403);
  // Plain HTTP to the TLS port gets no HTTP answer at all.
  kvtest::HttpReply plain = Post(url("http"), ca, "", "prometheus:s3cret-pass");
  EXPECT_NE(plain.code, CURLE_OK);
  EXPECT_EQ(plain.status, 0);
  // Everything right: the request reaches the receiver (an empty body is its own error).
  kvtest::HttpReply right = Post(url(), ca, client, "prometheus:s3cret-pass");
  EXPECT_EQ(right.status, 400);
  EXPECT_EQ(right.body, "No data received");
}

}  // namespace
