// The OpenSSH algorithm lists of [NETCONF] and the explanation of a failed negotiation.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "netconf_module.h"
#include "ssh_algorithms.h"

namespace {

// Returns libssh's default list for one algorithm kind as a std::string.
std::string Defaults(int kind) { return DefaultSshAlgorithms(kind); }

TEST(SshAlgorithmLists, OpenSshSyntaxAgainstLibsshDefaults) {
  // Expected lists are built from the defaults, so the cases follow whatever libssh offers.
  const std::string hostKeys = Defaults(SSH_ALGO_HOST_KEY), ciphers = Defaults(SSH_ALGO_CIPHER);
  // A plain list replaces the defaults. A leading + appends names not already offered, - removes
  // names, and ^ puts names first, so aes128-ctr moves to the front and is left out of the rest.
  // Spaces after commas are dropped.
  const struct {
    int kind;
    const char* text;
    std::string expected;
  } cases[] = {
      {SSH_ALGO_HOST_KEY, "ssh-rsa", "ssh-rsa"},
      {SSH_ALGO_HOST_KEY, "+ssh-rsa", hostKeys + ",ssh-rsa"},
      {SSH_ALGO_HOST_KEY, "+ssh-ed25519", hostKeys},  // already offered: not twice
      {SSH_ALGO_HOST_KEY, "-rsa-sha2-512,rsa-sha2-256",
       "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
       "sk-ecdsa-sha2-nistp256@openssh.com"},
      {SSH_ALGO_CIPHER, "^aes128-cbc", "aes128-cbc," + ciphers},
      {SSH_ALGO_CIPHER, "^aes128-ctr", "aes128-ctr,chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,"
                                       "aes128-gcm@openssh.com,aes256-ctr,aes192-ctr"},
      {SSH_ALGO_KEX, "+diffie-hellman-group14-sha1", Defaults(SSH_ALGO_KEX) + ",diffie-hellman-group14-sha1"},
      {SSH_ALGO_MAC, "hmac-sha1, hmac-sha2-256", "hmac-sha1,hmac-sha2-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string list, error;
    // On failure, the error text is shown with the assertion.
    EXPECT_TRUE(ResolveSshAlgorithms(c.kind, c.text, &list, &error)) << error;
    EXPECT_EQ(list, c.expected);
  }
}

TEST(SshAlgorithmLists, UnknownAlgorithmsAreNamed) {
  const struct {
    int kind;
    const char* text;
    const char* error;
  } cases[] = {
      {SSH_ALGO_CIPHER, "+aes128-cbcx", "libssh does not know the cipher \"aes128-cbcx\""},
      // libssh itself would take this list and silently drop the unknown name.
      {SSH_ALGO_HOST_KEY, "ssh-rsa,ssh-rsa2", "libssh does not know the host key algorithm \"ssh-rsa2\""},
      {SSH_ALGO_KEX, "ssh-rsa", "libssh does not know the key exchange algorithm \"ssh-rsa\""},
      {SSH_ALGO_MAC, "hmac-sha1,,hmac-sha2-256", "empty algorithm name in the list"},
      {SSH_ALGO_MAC, "+", "empty algorithm name in the list"},
      {SSH_ALGO_MAC,
       "-hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512",
       "no MAC left to offer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The list is preset so the test can check that a failed resolution leaves the output
    // untouched.
    std::string list = "unchanged", error;
    EXPECT_FALSE(ResolveSshAlgorithms(c.kind, c.text, &list, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(list, "unchanged");
  }
}

TEST(SshAlgorithmLists, InvalidValueIsLoggedWithItsLine) {
  kvtest::LogCapture log(L"netconf");
  Config config;
  std::string error;
  ASSERT_TRUE(config.loadText("[NETCONF]\nConnectTimeout = 1000\nKexAlgorithms = +diffie-hellman-group14-sha1\n"
                              "Ciphers = +aes128-cbcx\n",
                              &error))
      << error;
  const wchar_t* values[SSH_ALGO_KIND_COUNT] = {L"", L"+diffie-hellman-group14-sha1", L"+aes128-cbcx", L""};
  // One invalid value makes the whole load fail, even though the key exchange value is valid.
  EXPECT_FALSE(LoadSshAlgorithms(config, values));
  // The log line gives the value, section/key, line number and resolver error at error level.
  EXPECT_TRUE(log.has(L"Invalid value \"+aes128-cbcx\" for NETCONF/Ciphers at line 4: libssh does not know the "
                      L"cipher \"aes128-cbcx\"",
                      KVLOG_ERROR))
      << log.dump();
  values[SSH_ALGO_CIPHER] = L"";
  // Once the cipher entry is cleared, the remaining values load.
  EXPECT_TRUE(LoadSshAlgorithms(config, values));
  // Restores the default lists so later tests do not see the appended key exchange algorithm.
  ResetSshAlgorithms();
}

TEST(SshAlgorithmLists, NegotiationFailureNamesBothOffersAndTheKey) {
  const std::string kexError =
      "kex error : no match for method kex algos: server [diffie-hellman-group14-sha1,ext-info-s,"
      "kex-strict-s-v00@openssh.com], client [curve25519-sha256,ext-info-c,kex-strict-c-v00@openssh.com]";
  // Parsed from the libssh message: the ext-info and kex-strict entries are dropped from both
  // lists, and the device's remaining name is suggested with + under the key exchange setting.
  EXPECT_EQ(DescribeNegotiationFailure(kexError.c_str()),
            L"no common key exchange algorithm: device offers diffie-hellman-group14-sha1; allowed: "
            L"curve25519-sha256; set KexAlgorithms = +diffie-hellman-group14-sha1 in [NETCONF] to allow it");
  EXPECT_EQ(DescribeNegotiationFailure("kex error : no match for method encryption server->client: server "
                                       "[des-cbc,aes128-cbc], client [aes128-ctr]"),
            L"no common cipher: device offers des-cbc,aes128-cbc; allowed: aes128-ctr; set Ciphers = +aes128-cbc in "
            L"[NETCONF] to allow it");
  // No suggestion is made when libssh supports none of the names the device offers.
  EXPECT_EQ(DescribeNegotiationFailure("kex error : no match for method mac algo client->server: server "
                                       "[hmac-md5-96], client [hmac-sha2-256]"),
            L"no common MAC: device offers hmac-md5-96; allowed: hmac-sha2-256; libssh supports none of them");
  // A message that is not a negotiation failure, one cut off inside its lists, and an empty
  // message all give empty text.
  for (const char* other : {"Connection refused", "kex error : no match for method server host key algo: server "
                                                  "[ssh-rsa], client [cut sho",
                            ""}) {
    EXPECT_EQ(DescribeNegotiationFailure(other), L"") << other;
  }
  // A null message gives empty text as well.
  EXPECT_EQ(DescribeNegotiationFailure(nullptr), L"");
}

}  // namespace
