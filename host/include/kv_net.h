// Network helpers of the base library: libcurl set-up and password storage.
#pragma once

#include <cstdint>
#include <cstddef>

typedef void CURL;

// Initialises libcurl once per process (thread-safe). `version` receives the version text
// when not null. False when libcurl cannot be initialised.
bool InitializeLibCURL(const char** version = nullptr);
// Sets the trust store of a handle: the given CA file when not empty, the system's CA bundle
// otherwise. False when a given file does not exist.
bool SetupLibCURLTrust(CURL* curl, const char* caFile);

// Passwords may be stored in configuration in plain text or encrypted. An encrypted password
// is the text produced by EncryptPasswordW. A value that is not in that form
// is a plain password and is copied unchanged. `output` has room for `size` characters.
bool DecryptPasswordW(const wchar_t* login, const wchar_t* encrypted, wchar_t* output, size_t size);
bool EncryptPasswordW(const wchar_t* login, const wchar_t* password, wchar_t* output, size_t size);

constexpr size_t SHA1_DIGEST_SIZE = 20;
void CalculateSHA1Hash(const void* data, size_t size, uint8_t* digest);
constexpr size_t SHA256_DIGEST_SIZE = 32;
void CalculateSHA256Hash(const void* data, size_t size, uint8_t* digest);
