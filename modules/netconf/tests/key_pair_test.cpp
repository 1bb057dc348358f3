// KeyPair: splitting the public key text into type and base64 data.
#include <gtest/gtest.h>

#include <cstring>

#include "log_capture.h"
#include "netconf_module.h"

namespace {

TEST(NetconfKeyPair, PublicKeyTextIsSplitIntoTypeAndData) {
  struct Case {
    const char* text;
    const char* publicKey;  // null: none
    ssh_keytypes_e type;
  } cases[] = {
      {"ssh-ed25519 AAAAC3Nza comment@host", "AAAAC3Nza", SSH_KEYTYPE_ED25519},
      {"ssh-rsa AAAAB3NzaC1yc2E", "AAAAB3NzaC1yc2E", SSH_KEYTYPE_RSA},
      {"ecdsa-sha2-nistp256 AAAAE2 a b c", "AAAAE2", SSH_KEYTYPE_ECDSA_P256},
      {"unknown-type AAAA", "AAAA", SSH_KEYTYPE_UNKNOWN},
      {"AAAAC3NzaWithoutPrefix", nullptr, SSH_KEYTYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kvtest::LogCapture log{L"netconf"};
    // Both texts are passed as heap copies made with strdup.
    KeyPair key(strdup("PRIVATE"), strdup(c.text));
    if (c.publicKey == nullptr) {
      EXPECT_EQ(key.publicKey, nullptr);
      // Text without a space has no type word. The public key is then null, a level 4 line is
      // logged, and the type is unknown.
      EXPECT_TRUE(
          log.hasLine(L"4: GetSshKey: public key has no type prefix, key authentication will not be attempted"));
    } else {
      ASSERT_NE(key.publicKey, nullptr);
      EXPECT_STREQ(key.publicKey, c.publicKey);
      // A successful split logs nothing, even when the type word is unknown, as in "unknown-type".
      EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(key.keyType, c.type);
    EXPECT_STREQ(key.privateKey, "PRIVATE");
  }
}

TEST(NetconfKeyPair, MissingTextsAreAllowed) {
  // Null texts give null fields and an unknown type.
  KeyPair key(nullptr, nullptr);
  EXPECT_EQ(key.publicKey, nullptr);
  EXPECT_EQ(key.privateKey, nullptr);
  EXPECT_EQ(key.keyType, SSH_KEYTYPE_UNKNOWN);
}

}  // namespace
