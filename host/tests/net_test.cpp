// Digests, stored passwords and libcurl set-up (trust checked against a local TLS server).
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
      L"secret", L"", L"p\u00E4ss w\u00F6rd", L"$KVE1$", L"$KVE1$abc", L"$KVE1$AAAA",
      L"$KVE1$not base64!!",
      L"$KVE1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  // 32 zero bytes: no valid padding
      L"KVE1$ABEiM0RVZneImaq7zN3u/yEyKXID6Ytkvjkfssm87+0=",  // not the exact prefix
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
  if (text.compare(0, 6, L"$KVE1$") != 0)
    return false;
  std::wstring body = text.substr(6);
  size_t padding = body.size() - body.find_last_not_of(L'=') - 1;
  if (body.size() % 4 != 0 || padding > 2)
    return false;
  for (size_t i = 0; i < body.size() - padding; i++)
    if (!iswalnum(body[i]) && body[i] != L'+' && body[i] != L'/')
      return false;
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
  const wchar_t* passwords[] = {L"", L"x", L"exactly16bytes!!", L"p\u00E4ss \u4E2D\u6587 \U0001F511", longPassword.c_str()};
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

TEST(NetTest, LibCurlInitialisesOnceFromManyThreads) {
  std::vector<KvThread*> threads;
  std::vector<const char*> versions(4, nullptr);
  std::vector<char> results(4, 0);
  for (size_t i = 0; i < versions.size(); i++)
    threads.push_back(ThreadCreateEx([&, i] { results[i] = InitializeLibCURL(&versions[i]); }));
  for (KvThread* t : threads)
    ThreadJoin(t);
  for (size_t i = 0; i < versions.size(); i++) {
    EXPECT_TRUE(results[i]);
    ASSERT_NE(versions[i], nullptr);
    EXPECT_STREQ(versions[i], curl_version_info(CURLVERSION_NOW)->version);
  }
  EXPECT_TRUE(InitializeLibCURL());
}

// A local TLS server (openssl s_server) with a self-signed certificate for 127.0.0.1.
class TlsServer {
public:
  bool start() {
    char pattern[] = "/tmp/kvtls.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return false;
    m_dir = pattern;
    if (!makeCertificate("server") || !makeCertificate("other"))
      return false;
    int out[2];
    if (pipe(out) != 0)
      return false;
    std::string cert = file("server.pem"), key = file("server.key");
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key", key.c_str(),
             "-www", "-naccept", "4", nullptr);
      _exit(127);
    }
    close(out[1]);
    m_output = fdopen(out[0], "r");
    // The server announces its port in its first line; a failed start ends the output.
    char line[256];
    while (m_output != nullptr && fgets(line, sizeof(line), m_output) != nullptr) {
      if (sscanf(line, "ACCEPT 127.0.0.1:%d", &m_port) == 1)
        return true;
    }
    return false;
  }
  ~TlsServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_output != nullptr)
      fclose(m_output);
    for (const char* name : {"server.pem", "server.key", "other.pem", "other.key"})
      unlink(file(name).c_str());
    if (!m_dir.empty())
      rmdir(m_dir.c_str());
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
  std::string file(const char* name) const { return m_dir + "/" + name; }

private:
  bool makeCertificate(const std::string& name) {
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" + m_dir + "/" + name + ".key' -out '" + m_dir + "/" +
                      name + ".pem' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  }

  std::string m_dir;
  pid_t m_pid = -1;
  FILE* m_output = nullptr;
  int m_port = 0;
};

CURLcode Fetch(const std::string& url, const char* caFile, bool* trustSet) {
  CURL* curl = curl_easy_init();
  *trustSet = SetupLibCURLTrust(curl, caFile);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc;
}

TEST(NetTest, TrustFollowsTheGivenCaFile) {
  ASSERT_TRUE(InitializeLibCURL());
  TlsServer server;
  ASSERT_TRUE(server.start()) << "openssl (a test dependency) must be installed";
  bool trustSet = false;
  EXPECT_EQ(Fetch(server.url(), server.file("server.pem").c_str(), &trustSet), CURLE_OK);
  EXPECT_TRUE(trustSet);
  // Another CA, and the system bundle, do not vouch for the self-signed certificate.
  EXPECT_EQ(Fetch(server.url(), server.file("other.pem").c_str(), &trustSet), CURLE_PEER_FAILED_VERIFICATION);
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
