// Stored passwords: plain text, or the encrypted form that EncryptPasswordW produces.
//
// Encrypted form: "$KVE1$" followed by the standard base64 (with padding) of a 16-byte random
// IV and the AES-256-CBC ciphertext (PKCS#7 padding) of the password's UTF-8 bytes. The key is
// PBKDF2-HMAC-SHA256 of the login's UTF-8 bytes with a fixed salt, 10000 rounds. This keeps
// passwords out of plain sight in configuration files; it is not a defence against someone who
// has this code, since the key depends only on the login.
#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>

#include "kv_net.h"
#include "kv_strings.h"

namespace {

const char PREFIX[] = "$KVE1$";
const size_t PREFIX_LENGTH = sizeof(PREFIX) - 1;
const unsigned char SALT[] = "kavori-stored-password-v1";
const int ROUNDS = 10000;
const size_t IV_SIZE = 16;
const size_t BLOCK_SIZE = 16;

std::string Utf8(const wchar_t* text) {
  char* utf8 = UTF8StringFromWideString(text != nullptr ? text : L"");
  std::string result = utf8 != nullptr ? utf8 : "";
  free(utf8);
  return result;
}

bool DeriveKey(const wchar_t* login, unsigned char key[32]) {
  std::string l = Utf8(login);
  return PKCS5_PBKDF2_HMAC(l.data(), static_cast<int>(l.size()), SALT, sizeof(SALT) - 1, ROUNDS, EVP_sha256(), 32,
                           key) == 1;
}

// encrypt true: in is plain text; false: in is ciphertext. out receives the result.
bool Cipher(bool encrypt, const unsigned char* key, const unsigned char* iv, const std::string& in, std::string* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  out->assign(in.size() + BLOCK_SIZE, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(&(*out)[0]);
  int n = 0, tail = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, dst, &n, reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, dst + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out->resize(ok ? static_cast<size_t>(n + tail) : 0);
  return ok;
}

bool IsBase64(const char* text, size_t length) {
  if (length == 0 || length % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (c == '=') {
      padding++;
    } else if (padding > 0 ||
               !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
      return false;
    }
  }
  return padding <= 2;
}

// The decrypted password, or false when `text` is not in the encrypted form for this login.
bool Decrypt(const wchar_t* login, const std::string& text, std::wstring* password) {
  if (text.compare(0, PREFIX_LENGTH, PREFIX) != 0) return false;
  const char* body = text.c_str() + PREFIX_LENGTH;
  size_t length = text.size() - PREFIX_LENGTH;
  if (!IsBase64(body, length)) return false;
  std::string raw(length / 4 * 3, '\0');
  int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&raw[0]), reinterpret_cast<const unsigned char*>(body),
                                static_cast<int>(length));
  if (decoded < 0) return false;
  raw.resize(static_cast<size_t>(decoded) - (body[length - 1] == '=') - (body[length - 2] == '='));
  if (raw.size() < IV_SIZE + BLOCK_SIZE || raw.size() % BLOCK_SIZE != 0) return false;
  unsigned char key[32];
  std::string plain;
  if (!DeriveKey(login, key) ||
      !Cipher(false, key, reinterpret_cast<const unsigned char*>(raw.data()), raw.substr(IV_SIZE), &plain))
    return false;
  // A wrong key almost always fails the padding check; what slips through must still be
  // text that converts back to the same bytes.
  if (plain.find('\0') != std::string::npos) return false;
  wchar_t* wide = WideStringFromUTF8String(plain.c_str());
  if (wide == nullptr) return false;
  *password = wide;
  free(wide);
  return Utf8(password->c_str()) == plain;
}

bool CopyOut(const std::wstring& text, wchar_t* output, size_t size) {
  if (text.size() >= size) {
    output[0] = 0;  // a cut password is a wrong password: hand out none
    return false;
  }
  wcslcpy(output, text.c_str(), size);
  return true;
}

}  // namespace

bool DecryptPasswordW(const wchar_t* login, const wchar_t* encrypted, wchar_t* output, size_t size) {
  if (output == nullptr || size == 0) return false;
  if (encrypted == nullptr) {
    output[0] = 0;
    return false;
  }
  std::wstring password;
  if (Decrypt(login, Utf8(encrypted), &password)) return CopyOut(password, output, size);
  return CopyOut(encrypted, output, size);
}

bool EncryptPasswordW(const wchar_t* login, const wchar_t* password, wchar_t* output, size_t size) {
  if (output == nullptr || size == 0 || password == nullptr) return false;
  unsigned char key[32], iv[IV_SIZE];
  std::string cipher;
  if (!DeriveKey(login, key) || RAND_bytes(iv, sizeof(iv)) != 1 || !Cipher(true, key, iv, Utf8(password), &cipher)) {
    output[0] = 0;
    return false;
  }
  std::string raw(reinterpret_cast<const char*>(iv), IV_SIZE);
  raw += cipher;
  std::string encoded(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  encoded.resize(static_cast<size_t>(n));
  std::wstring text(PREFIX, PREFIX + PREFIX_LENGTH);
  text.append(encoded.begin(), encoded.end());
  return CopyOut(text, output, size);
}
