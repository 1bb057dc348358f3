// Digests, stored passwords, URLs as shown and libcurl set-up (trust checked against a local
// TLS server).
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <curl/curl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kv_net.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "kv_threads.h"

namespace {

std::string Hex(const uint8_t* data, size_t size) {
  std::string out;
  char byte[3];
  for (size_t i = 0; i < size; i++) {
    snprintf(byte, sizeof(byte), "%02x", data[i]);
    out += byte;
  }
  return out;
}

struct DigestCase {
  std::string input;
  const char* sha1;
  const char* sha256;
};

TEST(NetTest, DigestsMatchPublishedVectors) {
  const DigestCase cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    uint8_t sha1[SHA1_DIGEST_SIZE], sha256[SHA256_DIGEST_SIZE];
    CalculateSHA1Hash(c.input.data(), c.input.size(), sha1);
    CalculateSHA256Hash(c.input.data(), c.input.size(), sha256);
    EXPECT_EQ(Hex(sha1, sizeof(sha1)), c.sha1);
    EXPECT_EQ(Hex(sha256, sizeof(sha256)), c.sha256);
  }
  uint8_t sha1[SHA1_DIGEST_SIZE];
  CalculateSHA1Hash(nullptr, 0, sha1);  // a missing filter hashes as empty text
  EXPECT_EQ(Hex(sha1, sizeof(sha1)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(NetTest, PlainPasswordsPassThroughUnchanged) {
  const wchar_t* plain[] = {
      L"secret",
      L"",
      L"p\u00E4ss w\u00F6rd",
      L"$KVE1$",
      L"$KVE1$abc",
      L"$KVE1$AAAA",
      L"$KVE1$not base64!!",
      L"$KVE1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  // 32 zero bytes: no valid padding
      L"KVE1$ABEiM0RVZneImaq7zN3u/yEyKXID6Ytkvjkfssm87+0=",   // not the exact prefix
  };
  for (const wchar_t* p : plain) {
    SCOPED_TRACE(testing::Message() << p);
    wchar_t out[256];
    ASSERT_TRUE(DecryptPasswordW(L"admin", p, out, 256));
    EXPECT_STREQ(out, p);
  }
}

// "$KVE1$", then base64 of whole 16-byte blocks: IV and at least one block of ciphertext.
bool HasEncryptedForm(const std::wstring& text) {
  if (text.compare(0, 6, L"$KVE1$") != 0) return false;
  std::wstring body = text.substr(6);
  size_t padding = body.size() - body.find_last_not_of(L'=') - 1;
  if (body.size() % 4 != 0 || padding > 2) return false;
  for (size_t i = 0; i < body.size() - padding; i++)
    if (!iswalnum(body[i]) && body[i] != L'+' && body[i] != L'/') return false;
  size_t bytes = body.size() / 4 * 3 - padding;
  return bytes >= 32 && bytes % 16 == 0;
}

TEST(NetTest, EncryptedPasswordsDecryptWithTheirLogin) {
  // Made with the openssl command line from the documented form: PBKDF2-HMAC-SHA256 of "admin",
  // salt "kavori-stored-password-v1", 10000 rounds; IV 00112233...eeff; AES-256-CBC.
  const wchar_t* known = L"$KVE1$ABEiM0RVZneImaq7zN3u/yEyKXID6Ytkvjkfssm87+0=";
  wchar_t out[256];
  ASSERT_TRUE(DecryptPasswordW(L"admin", known, out, 256));
  EXPECT_STREQ(out, L"S3cr\u00E9t!");
  // Another login's key does not open it: the text is taken as it stands.
  ASSERT_TRUE(DecryptPasswordW(L"operator", known, out, 256));
  EXPECT_STREQ(out, known);

  static const std::wstring longPassword(200, L'z');
  const wchar_t* passwords[] = {L"", L"x", L"exactly16bytes!!", L"p\u00E4ss \u4E2D\u6587 \U0001F511",
                                longPassword.c_str()};
  for (const wchar_t* password : passwords) {
    SCOPED_TRACE(testing::Message() << password);
    wchar_t first[1024], second[1024];
    ASSERT_TRUE(EncryptPasswordW(L"admin", password, first, 1024));
    ASSERT_TRUE(EncryptPasswordW(L"admin", password, second, 1024));
    EXPECT_TRUE(HasEncryptedForm(first)) << first;
    EXPECT_STRNE(first, second);  // a fresh IV each time
    ASSERT_TRUE(DecryptPasswordW(L"admin", first, out, 256));
    EXPECT_STREQ(out, password);
    ASSERT_TRUE(DecryptPasswordW(L"admin", second, out, 256));
    EXPECT_STREQ(out, password);
  }
}

TEST(NetTest, PasswordOutputThatDoesNotFitIsRefused) {
  wchar_t out[8] = L"junk";
  EXPECT_FALSE(DecryptPasswordW(L"admin", L"longer than eight", out, 8));
  EXPECT_STREQ(out, L"");
  EXPECT_TRUE(DecryptPasswordW(L"admin", L"seven!!", out, 8));
  EXPECT_STREQ(out, L"seven!!");
  wcscpy(out, L"junk");
  EXPECT_FALSE(EncryptPasswordW(L"admin", L"pw", out, 8));  // the form needs more room
  EXPECT_STREQ(out, L"");
  EXPECT_FALSE(DecryptPasswordW(L"admin", nullptr, out, 8));
  EXPECT_FALSE(DecryptPasswordW(L"admin", L"x", out, 0));
  // A null login is the empty login.
  wchar_t enc[256];
  ASSERT_TRUE(EncryptPasswordW(nullptr, L"pw", enc, 256));
  ASSERT_TRUE(DecryptPasswordW(L"", enc, out, 8));
  EXPECT_STREQ(out, L"pw");
}

TEST(NetTest, UrlsAreShownWithoutTheirPassword) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:secret@host:9100/metrics", "http://user:***@host:9100/metrics"},
      {"https://user:secret@host", "https://user:***@host"},
      {"http://user:@host/", "http://user:***@host/"},
      {"http://token@host/metrics", "http://***@host/metrics"},        // a lone user name may be a token
      {"user:secret@host/metrics", "user:***@host/metrics"},           // libcurl guesses the scheme
      {"http://user:p@ss:w@rd@host/x@y", "http://user:***@host/x@y"},  // the last "@" before the path
      {"http://user:pa?ss#x@host/", "http://user:***@host/"},
      {"http://host/path?mail=a@b", "http://host/path?mail=a@b"},  // an "@" in the path or query is no secret
      {"http://host:9100/metrics", "http://host:9100/metrics"},
      {"http://@host/", "http://@host/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactUrlCredentials(std::string(c.url)), c.shown) << c.url;
    std::wstring wide(c.url, c.url + strlen(c.url));
    EXPECT_EQ(RedactUrlCredentials(wide), std::wstring(c.shown, c.shown + strlen(c.shown))) << c.url;
  }
}

TEST(NetTest, LibCurlInitialisesOnceFromManyThreads) {
  std::vector<KvThread*> threads;
  std::vector<const char*> versions(4, nullptr);
  std::vector<char> results(4, 0);
  for (size_t i = 0; i < versions.size(); i++)
    threads.push_back(ThreadCreateEx([&, i] { results[i] = InitializeLibCURL(&versions[i]); }));
  for (KvThread* t : threads) ThreadJoin(t);
  for (size_t i = 0; i < versions.size(); i++) {
    EXPECT_TRUE(results[i]);
    ASSERT_NE(versions[i], nullptr);
    EXPECT_STREQ(versions[i], curl_version_info(CURLVERSION_NOW)->version);
  }
  EXPECT_TRUE(InitializeLibCURL());
}

// A local HTTPS server whose certificate comes from the test kit's CA.
class TlsServer {
public:
  bool start() {
    m_server.route("/", [](const kvtest::RecordedRequest&) {
      kvtest::TestResponse ok;
      ok.body = "ok";
      return ok;
    });
    return m_ca.ok() && m_server.start(m_ca);
  }
  std::string url() const { return m_server.url("/"); }
  std::string caFile() const { return m_ca.caFile(); }
  std::string otherCaFile() const { return m_ca.otherCaFile(); }
  std::string file(const char* name) const { return m_ca.dir() + "/" + name; }

private:
  kvtest::TestCa m_ca;
  kvtest::TestHttpServer m_server;
};

CURLcode Fetch(const std::string& url, const char* caFile, bool* trustSet) {
  CURL* curl = curl_easy_init();
  *trustSet = SetupLibCURLTrust(curl, caFile);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc;
}

TEST(NetTest, TrustFollowsTheGivenCaFile) {
  ASSERT_TRUE(InitializeLibCURL());
  TlsServer server;
  ASSERT_TRUE(server.start()) << "openssl (a test dependency) must be installed";
  bool trustSet = false;
  EXPECT_EQ(Fetch(server.url(), server.caFile().c_str(), &trustSet), CURLE_OK);
  EXPECT_TRUE(trustSet);
  // Another CA, and the system bundle, do not vouch for the test CA's certificate.
  EXPECT_EQ(Fetch(server.url(), server.otherCaFile().c_str(), &trustSet), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(trustSet);
  // Without the ca-certificates package the system bundle is missing altogether (error 77):
  // that refuses the server just as well.
  for (const char* none : {"", static_cast<const char*>(nullptr)}) {
    CURLcode rc = Fetch(server.url(), none, &trustSet);
    EXPECT_TRUE(rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) << rc;
    EXPECT_TRUE(trustSet);
  }

  CURL* curl = curl_easy_init();
  EXPECT_FALSE(SetupLibCURLTrust(curl, server.file("missing.pem").c_str()));
  curl_easy_cleanup(curl);
  EXPECT_FALSE(SetupLibCURLTrust(nullptr, nullptr));
}

}  // namespace
