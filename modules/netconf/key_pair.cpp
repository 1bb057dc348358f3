// KeyPair: the texts of a key from the management server, with the public key split into its
// type prefix and base64 data.
#include "key_pair.h"

#include <cstdlib>
#include <cstring>

#include "netconf_module.h"

KeyPair::KeyPair(char* privateKeyText, char* publicKeyTextIn)
    : publicKey(nullptr), publicKeyText(publicKeyTextIn), keyType(SSH_KEYTYPE_UNKNOWN), privateKey(privateKeyText) {
  if (publicKeyText == nullptr) return;
  char* space = strchr(publicKeyText, ' ');
  if (space == nullptr) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 4,
                    L"GetSshKey: public key has no type prefix, key authentication will not be attempted");
    return;
  }
  *space = 0;
  keyType = ssh_key_type_from_name(publicKeyText);
  publicKey = space + 1;
  char* comment = strchr(publicKey, ' ');
  if (comment != nullptr) *comment = 0;
}

KeyPair::~KeyPair() {
  free(publicKeyText);
  if (privateKey != nullptr) {
    explicit_bzero(privateKey, strlen(privateKey));
    free(privateKey);
  }
}
