// The receiver locked down: credentials and client certificates checked before any body byte
// is read, TLS with certificates made by openssl at test time, and configurations that must
// keep the receiver from starting.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>

#include <kv_net.h>

#include "prometheus_module.h"
#include "receiver_security.h"
#include "http_client.h"
#include "test_ca.h"
#include "test_support.h"

namespace {

// The kit's POST with TLS and credentials, under the names these tests use.
using Reply = kvtest::HttpReply;
using Client = kvtest::HttpClientOptions;
using kvtest::Base64;

// Every test sends through this; the Client it gets is filled in order as authorization header, CA
// file to trust, client certificate and client key, and the default sends none of these.
Reply Post(const std::string& url, const std::string& body, const Client& client = Client()) {
  return kvtest::HttpPostWith(url, body, client);
}

// The encrypted form is made from the login as well as the password, so a mismatched login is
// caught later as "does not decrypt for this Login". It is returned as UTF-8 so it can be pasted
// into the configuration text; a failed encryption fails the test.
std::string EncryptedPassword(const wchar_t* login, const wchar_t* password) {
  wchar_t encrypted[4096];
  EXPECT_TRUE(EncryptPasswordW(login, password, encrypted, 4096));
  char utf8[4096];
  ucs4_to_utf8(encrypted, -1, utf8, sizeof(utf8));
  return utf8;
}

// SetUp maps the up metric to Target.Up keyed by the instance label, so each pushed name carries
// the instance each test sets to its case name. TearDown stops the receiver and clears the
// module's state, so no test starts with another's listener.
class ReceiverSecurityTest : public ::testing::Test {
protected:
  void SetUp() override { LoadMappingsFromText("[Prometheus]\nMetric = up:Target.Up:instance\n"); }
  void TearDown() override {
    StopReceiver();
    PrometheusClearState();
  }
  // Loads the security keys from `settings` (lines of the [Prometheus] section).
  bool Configure(const std::string& settings) {
    // The section header is prepended here. The settings go through the module's own config loader
    // before LoadReceiverSecurity fills the global g_receiverSecurity, which Start and the
    // receiver read. The bool returned is what the failing-settings test checks.
    Config config;
    std::string error;
    EXPECT_TRUE(config.loadText(("[Prometheus]\n" + settings).c_str(), &error)) << error;
    PrometheusSettings read;
    LoadPrometheusConfig(&config, &read);
    return LoadReceiverSecurity(read, &g_receiverSecurity);
  }
  // Starts on a free port and returns the endpoint URL.
  std::string Start() {
    // A port found free may be taken before the receiver binds it, so up to five ports are tried.
    // The scheme comes from the loaded security, so it is https once a certificate is configured.
    for (int attempt = 0; attempt < 5; attempt++) {
      uint16_t port = kvtest::FreeLoopbackPort(false);
      if (port != 0 && StartReceiver(L"127.0.0.1", port, L"/api/v1/write"))
        return std::string(ReceiverScheme(g_receiverSecurity)) + "://127.0.0.1:" + std::to_string(port) +
               "/api/v1/write";
    }
    // The empty URL makes each caller's ASSERT_FALSE(url.empty()) stop the test.
    ADD_FAILURE() << "receiver did not start";
    return "";
  }
  std::string Body(const std::string& instance) {
    // One up sample labelled with `instance`, pushed as Target.Up(instance), so the pushed names
    // show which requests got through.
    prometheus::WriteRequest request;
    AddSeries(&request, {{"__name__", "up"}, {"instance", instance}}, {1});
    return MakeBody(request);
  }
  std::vector<std::wstring> PushedNames() {
    std::vector<std::wstring> names;
    for (const Push& p : pushes.pushes()) names.push_back(p.name);
    return names;
  }
  LogCapture log{9};
  PushCapture pushes;
};

TEST_F(ReceiverSecurityTest, OnlyValidCredentialsGetThrough) {
  ASSERT_TRUE(Configure("Login = writer\nPassword = " + EncryptedPassword(L"writer", L"pa:ss w\u00f6rd") +
                        "\nBearerToken = t0ken-\u00e9\n"));
  const std::string url = Start();
  ASSERT_FALSE(url.empty());
  // The UTF-8 bytes of the same password, with the colon inside it, so only a split at the first
  // colon yields the right login and password.
  const std::string basic = "Basic " + Base64("writer:pa:ss w\xc3\xb6rd");
  const struct {
    const char* what;
    std::string authorization;
    long status;
  } cases[] = {
      {"none", "", 401},
      {"basic, wrong password", "Basic " + Base64("writer:pa:ss"), 401},
      {"basic, wrong login", "Basic " + Base64("Writer:pa:ss w\xc3\xb6rd"), 401},
      {"basic, not base64", "Basic %%%", 401},
      {"basic, empty", "Basic ", 401},
      {"token as basic", "Basic " + Base64("t0ken-\xc3\xa9"), 401},
      {"password as token", "Bearer pa:ss w\xc3\xb6rd", 401},
      {"token prefix", "Bearer t0ken-", 401},
      {"token longer", "Bearer t0ken-\xc3\xa9x", 401},
      {"other scheme", "Digest t0ken-\xc3\xa9", 401},
      {"basic", basic, 200},
      {"basic in other case", "bAsIc " + Base64("writer:pa:ss w\xc3\xb6rd"), 200},
      {"bearer", "Bearer t0ken-\xc3\xa9", 200},
      {"bearer between blanks", "Bearer\t t0ken-\xc3\xa9 \t", 200},
      {"basic between blanks", "Basic\t " + Base64("writer:pa:ss w\xc3\xb6rd") + " \t", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Post(url, Body(c.what), Client{c.authorization});
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    // Both a login and a token are configured, so each refusal offers both schemes, the Basic one
    // naming UTF-8 as its charset.
    if (c.status == 401) {
      EXPECT_EQ(r.body, "Unauthorized");
      EXPECT_NE(r.headers.find("WWW-Authenticate: Basic realm=\"Kavori remote write\", charset=\"UTF-8\"\r\n"),
                std::string::npos)
          << r.headers;
      EXPECT_NE(r.headers.find("WWW-Authenticate: Bearer realm=\"Kavori remote write\"\r\n"), std::string::npos);
    }
  }
  // Only the five 200 cases reach a push, in the order they were sent.
  EXPECT_EQ(PushedNames(),
            (std::vector<std::wstring>{L"Target.Up(basic)", L"Target.Up(basic in other case)", L"Target.Up(bearer)",
                                       L"Target.Up(bearer between blanks)", L"Target.Up(basic between blanks)"}));
  // Ten of the fifteen cases expect 401, and each is counted once.
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.Requests.AuthRefused"), L"10");
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.Requests.Accepted"), L"5");
  // "pa:ss" and "t0ken" begin every variant of the secrets sent, so no line may hold even part of
  // one.
  for (const std::wstring& line : log.lines()) {
    EXPECT_EQ(line.find(L"pa:ss"), std::wstring::npos) << "secret in the log";
    EXPECT_EQ(line.find(L"t0ken"), std::wstring::npos) << "secret in the log";
  }
}

// A password of any length is compared whole, stored plain or encrypted: neither an empty one
// nor a prefix gets in.
TEST_F(ReceiverSecurityTest, LongPasswordsAreComparedWhole) {
  std::wstring password;
  // Each piece holds a two-byte UTF-8 character, so the password's UTF-8 is longer in bytes than
  // in characters.
  for (int i = 0; password.size() < 1000; i++) password += L"p\u00e4ss-" + std::to_wstring(i);
  const std::string utf8 = String(password.c_str()).toUtf8();
  for (size_t length : {300u, 1000u}) {
    const std::wstring cut = password.substr(0, length);
    // `plain` is the UTF-8 of exactly the first `length` characters. For example, 300 characters
    // give more than 300 bytes, which is more than the 255-byte prefix tried below.
    const std::string plain = utf8.substr(0, String(cut.c_str()).toUtf8().size());
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (encrypted ? " characters, encrypted" : " characters, plain"));
      ASSERT_TRUE(Configure("Login = prom\nPassword = " +
                            (encrypted ? EncryptedPassword(L"prom", cut.c_str()) : plain) + "\n"));
      const std::string url = Start();
      ASSERT_FALSE(url.empty());
      EXPECT_EQ(Post(url, Body("whole"), Client{"Basic " + Base64("prom:" + plain)}).status, 200);
      EXPECT_EQ(Post(url, Body("empty"), Client{"Basic " + Base64("prom:")}).status, 401);
      EXPECT_EQ(Post(url, Body("prefix"), Client{"Basic " + Base64("prom:" + plain.substr(0, 255))}).status, 401);
      EXPECT_EQ(Post(url, Body("longer"), Client{"Basic " + Base64("prom:" + plain + "x")}).status, 401);
      // The next round reconfigures the global security, so the receiver is stopped first.
      StopReceiver();
    }
  }
  // Two lengths times plain and encrypted give four rounds, and each pushes only its "whole" body.
  EXPECT_EQ(PushedNames(), std::vector<std::wstring>(4, L"Target.Up(whole)"));
}

// A refused request is answered from its headers: a body larger than the size limit gets 401,
// not 413, so nothing of it was buffered; and unauthenticated senders do not learn which paths
// or methods exist.
TEST_F(ReceiverSecurityTest, RefusalComesBeforeBodyPathAndMethod) {
  ASSERT_TRUE(Configure("BearerToken = secret\n"));
  // The limit is set on the global directly rather than through Configure, which loads only the
  // security keys.
  g_prometheus.maxRequestSize = 1024;
  const std::string url = Start();
  ASSERT_FALSE(url.empty());
  // Small enough to sit in the socket buffers whole, so the client reads the early answer
  // instead of failing on a reset in the middle of its upload.
  Reply big = Post(url, std::string(32 * 1024, 'x'));
  // Without credentials the 32 KiB body, well over the 1024-byte limit, is refused from its
  // headers with 401, not 413.
  EXPECT_EQ(big.status, 401);
  Reply elsewhere = Post(url + "/elsewhere", Body("x"));
  EXPECT_EQ(elsewhere.status, 401);
  // No Login is configured, so the refusal offers no Basic challenge.
  EXPECT_EQ(elsewhere.headers.find("WWW-Authenticate: Basic"), std::string::npos)
      << "only the bearer scheme is offered";
  // With the token, the 2048-byte body does reach the size check, so the limit still holds after
  // authentication.
  EXPECT_EQ(Post(url, std::string(2048, 'x'), Client{"Bearer secret"}).status, 413);
  EXPECT_TRUE(pushes.pushes().empty());
}

TEST_F(ReceiverSecurityTest, ServesHttpsAndChecksClientCertificates) {
  kvtest::TestCa certs;
  // The "stranger" certificate is signed by an unrelated signer, so only "client" chains to the
  // test CA.
  ASSERT_TRUE(certs.ok() && certs.addClientCertificate("client", "DNS:client.example") &&
              certs.addClientCertificate("stranger", "DNS:client.example", kvtest::TestCa::Signer::Unrelated));
  ASSERT_TRUE(
      Configure("TLSCertificate = " + certs.file("server.pem") + "\nTLSKey = " + certs.file("server.key") + "\n"));
  std::string url = Start();
  // Configuring a certificate and key turns the scheme to https.
  ASSERT_EQ(url.substr(0, 8), "https://");
  EXPECT_TRUE(log.hasLine(L"I Listening on " + std::wstring(url.begin(), url.end())));
  Reply r = Post(url, Body("tls"), Client{"", certs.caFile()});
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  // Same host and port, with the scheme changed back to http.
  std::string plain = "http" + url.substr(5);
  Reply p = Post(plain, Body("plain"));
  EXPECT_NE(p.code, CURLE_OK) << "plain HTTP to the TLS port gets no HTTP answer";
  EXPECT_EQ(p.status, 0);
  StopReceiver();

  // Adding TLSClientCA makes the receiver ask for client certificates. A missing or untrusted one
  // still completes the handshake but is answered 403, and nothing is pushed.
  ASSERT_TRUE(Configure("TLSCertificate = " + certs.file("server.pem") + "\nTLSKey = " + certs.file("server.key") +
                        "\nTLSClientCA = " + certs.caFile() + "\n"));
  url = Start();
  ASSERT_FALSE(url.empty());
  const struct {
    const char* what;
    Client client;
    long status;
  } cases[] = {
      {"no client certificate", {"", certs.caFile()}, 403},
      {"certificate of another CA", {"", certs.caFile(), certs.file("stranger.pem"), certs.file("stranger.key")}, 403},
      {"trusted client certificate", {"", certs.caFile(), certs.file("client.pem"), certs.file("client.key")}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply = Post(url, Body(c.what), c.client);
    EXPECT_EQ(reply.status, c.status) << curl_easy_strerror(reply.code);
  }
  EXPECT_EQ(PushedNames(), (std::vector<std::wstring>{L"Target.Up(tls)", L"Target.Up(trusted client certificate)"}));
}

// One handshake (and a POST) with the protocol version and cipher suites pinned: CURLE_OK when
// the server accepted them.
CURLcode HandshakeWith(const std::string& url, const std::string& caFile, long version, const char* ciphers,
                       const char* tls13Suites = nullptr) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Each case's version value combines a minimum and a maximum, pinning one protocol version, so
  // the handshake fails unless the server accepts that version.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, version);
  if (ciphers != nullptr) curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, ciphers);
  if (tls13Suites != nullptr) curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, tls13Suites);
  // An empty POST is enough to get past the handshake, and the write callback throws the answer
  // away; only the curl result code is returned.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc;
}

// Old protocol versions and key exchanges without forward secrecy are refused at the handshake
// by default; TLSPriorities is the way back for those who must.
TEST_F(ReceiverSecurityTest, TlsIsModernAndForwardSecretByDefault) {
  kvtest::TestCa certs;
  // An RSA key lets the RSA key-exchange suites be offered at all, so their refusal comes from the
  // server's defaults.
  ASSERT_TRUE(certs.ok() &&
              certs.addServerCertificate("rsa", "IP:127.0.0.1,DNS:localhost", kvtest::TestCa::KeyType::Rsa));
  const std::string tls = "TLSCertificate = " + certs.file("rsa.pem") + "\nTLSKey = " + certs.file("rsa.key") + "\n";
  // OpenSSL needs security level 0 to offer TLS 1.1 at all.
  const struct {
    const char* what;
    long version;
    const char* ciphers;
    bool accepted;
  } cases[] = {
      {"TLS 1.1", CURL_SSLVERSION_TLSv1_1 | CURL_SSLVERSION_MAX_TLSv1_1, "DEFAULT:@SECLEVEL=0", false},
      {"TLS 1.0", CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_0, "DEFAULT:@SECLEVEL=0", false},
      {"TLS 1.2, RSA key exchange, CBC", CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2, "AES128-SHA", false},
      {"TLS 1.2, RSA key exchange, GCM", CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2, "AES256-GCM-SHA384",
       false},
      {"TLS 1.2, ECDHE", CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2, "ECDHE-RSA-AES128-GCM-SHA256", true},
      {"TLS 1.3", CURL_SSLVERSION_TLSv1_3, nullptr, true},
  };
  ASSERT_TRUE(Configure(tls));
  std::string url = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CURLcode rc = HandshakeWith(url, certs.caFile(), c.version, c.ciphers);
    // Only whether the handshake and request succeeded is compared; the HTTP status is not.
    EXPECT_EQ(rc == CURLE_OK, c.accepted) << curl_easy_strerror(rc);
  }
  StopReceiver();

  // This GnuTLS priority string allows only TLS 1.2 and adds RSA key exchange, so the old suite is
  // now accepted and TLS 1.3 refused.
  ASSERT_TRUE(Configure(tls + "TLSPriorities = NORMAL:-VERS-ALL:+VERS-TLS1.2:+RSA\n"));
  url = Start();
  EXPECT_EQ(HandshakeWith(url, certs.caFile(), CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2, "AES128-SHA"),
            CURLE_OK);
  EXPECT_NE(HandshakeWith(url, certs.caFile(), CURL_SSLVERSION_TLSv1_3, nullptr), CURLE_OK);
}

TEST_F(ReceiverSecurityTest, UnusableSettingsKeepTheReceiverFromStarting) {
  kvtest::TestCa certs;
  ASSERT_TRUE(certs.ok() && certs.addServerCertificate("other", "DNS:other.example"));
  const std::string garbage = certs.file("garbage.pem");
  // A PEM block that does not parse as a certificate, so reading the file succeeds and using it
  // fails.
  std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  const std::string empty = certs.file("empty.pem");
  std::ofstream(empty).close();
  const std::string cert = certs.file("server.pem"), key = certs.file("server.key");
  // The missing file is never created.
  const std::string missing = certs.file("missing.pem");
  // The file paths are widened byte by byte to compare with the wide log lines.
  auto w = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };
  const struct {
    std::string settings;
    std::wstring logPrefix;
  } cases[] = {
      {"TLSCertificate = " + missing + "\nTLSKey = " + key,
       L"E Cannot read TLS certificate file " + w(missing) + L" (No such file or directory)"},
      {"TLSCertificate = " + cert + "\nTLSKey = " + empty,
       L"E Cannot read TLS key file " + w(empty) + L" (file is empty)"},
      {"TLSCertificate = " + garbage + "\nTLSKey = " + key, L"E Cannot use TLS certificate file " + w(garbage) + L" ("},
      {"TLSCertificate = " + cert + "\nTLSKey = " + cert, L"E Cannot use TLS key file " + w(cert) + L" ("},
      {"TLSCertificate = " + cert + "\nTLSKey = " + certs.file("other.key"),
       L"E TLS key file " + w(certs.file("other.key")) + L" does not fit certificate file " + w(cert) + L" ("},
      {"TLSCertificate = " + cert + "\nTLSKey = " + key + "\nTLSClientCA = " + key,
       L"E Cannot use TLS client CA file " + w(key) + L" ("},
      {"TLSCertificate = " + cert, L"E TLS needs both TLSCertificate and TLSKey (TLSClientCA needs them too)"},
      {"TLSClientCA = " + certs.caFile(), L"E TLS needs both TLSCertificate and TLSKey (TLSClientCA needs them too)"},
      {"Password = secret", L"E Password is set but Login is not"},
      {"Login = prom", L"E Login is set but Password is not"},
      {"Login = prom\nPassword = \"\"", L"E Login is set but Password is not"},
      {"Login = prom\nPassword = " + EncryptedPassword(L"prom", L""), L"E Password is empty"},
      {"Login = prom\nPassword = " + EncryptedPassword(L"someone", L"secret"),
       L"E Password is in the encrypted form but does not decrypt for this Login"},
      {"TLSCertificate = " + cert + "\nTLSKey = " + key + "\nTLSPriorities = NORMAL:+NO-SUCH-THING",
       L"E TLSPriorities is not a valid GnuTLS priority string (The request is invalid. at \"+NO-SUCH-THING\")"},
      {"Login = a:b\nPassword = secret", L"E Login must not contain \":\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // Each case starts with an empty log, so no earlier case's line can satisfy it.
    log.clear();
    // The prefixes end at "(" where the text that follows comes from the TLS library.
    EXPECT_FALSE(Configure(c.settings));
    bool found = false;
    for (const std::wstring& line : log.lines()) found = found || line.compare(0, c.logPrefix.size(), c.logPrefix) == 0;
    EXPECT_TRUE(found) << "no line starting with: " << std::string(c.logPrefix.begin(), c.logPrefix.end());
    // A refused configuration must leave neither TLS nor credentials half applied in the global.
    EXPECT_FALSE(g_receiverSecurity.tls());
    EXPECT_FALSE(g_receiverSecurity.requiresCredentials()) << "nothing half-loaded";
  }

  // Through the module: initialisation fails, nothing listens.
  uint16_t port = kvtest::FreeLoopbackPort(false);
  log.clear();
  // The whole module fails to start on a TLS setting it cannot read.
  EXPECT_FALSE(InitFromText("[Prometheus]\nPort = " + std::to_string(port) + "\nTLSCertificate = " + missing +
                            "\nTLSKey = " + key + "\n"));
  // Connection refused on the probed port shows that nothing was left listening.
  EXPECT_EQ(Post("http://127.0.0.1:" + std::to_string(port) + "/api/v1/write", Body("x")).code, CURLE_COULDNT_CONNECT);
}

}  // namespace
