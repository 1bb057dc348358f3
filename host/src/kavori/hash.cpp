// Message digests through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "kv_net.h"

// A null data pointer is replaced by a static byte with size 0, so it yields the digest of empty
// input; digest must hold 20 bytes for SHA-1 or 32 for SHA-256.
static void Digest(const EVP_MD* md, const void* data, size_t size, uint8_t* digest) {
  unsigned int length = 0;
  static const uint8_t empty = 0;
  EVP_Digest(data != nullptr ? data : &empty, data != nullptr ? size : 0, digest, &length, md, nullptr);
}

void CalculateSHA1Hash(const void* data, size_t size, uint8_t* digest) { Digest(EVP_sha1(), data, size, digest); }

void CalculateSHA256Hash(const void* data, size_t size, uint8_t* digest) { Digest(EVP_sha256(), data, size, digest); }
