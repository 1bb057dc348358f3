// An SSH key pair from the management server, as the session's authentication needs it.
#pragma once

#include <libssh/libssh.h>

// Owns both texts. The public key text ("TYPE BASE64 [COMMENT]") is cut in place: publicKey
// points to its base64 part, keyType is the libssh type of its prefix. Without a type prefix
// there is no public key (publicKey null, keyType 0), and key authentication is not attempted.
// Immutable after construction; shared between threads through std::shared_ptr<KeyPair>.
struct KeyPair {
  char* publicKey;
  char* publicKeyText;
  enum ssh_keytypes_e keyType;
  char* privateKey;

  // Takes ownership of both malloc'ed texts; either may be null.
  KeyPair(char* privateKeyText, char* publicKeyText);
  ~KeyPair();
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
};
