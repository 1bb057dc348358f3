// Network helpers of the base library: libcurl set-up, the open-file limit, password storage
// and URLs as shown.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

typedef void CURL;

// Initialises libcurl once per process (thread-safe). `version` receives the version text
// when not null. False when libcurl cannot be initialised.
bool InitializeLibCURL(const char** version = nullptr);
// Sets the trust store of a handle and turns on peer and host verification: the given CA file
// when not empty, libcurl's built-in (the system's) CA bundle otherwise. False for a null
// handle or when a given file cannot be read.
bool SetupLibCURLTrust(CURL* curl, const char* caFile);

// Open files (sockets included) this process may hold: the soft limit, or 0 when there is
// none. RaiseOpenFileLimit lifts the soft limit to the hard one (as far as the system allows)
// and returns the limit then in force. Any thread.
uint64_t GetOpenFileLimit();
uint64_t RaiseOpenFileLimit();

// The URL with the password of its user information replaced by "***"
// ("http://user:***@host/"), or all of the user information when it has no password (a token
// given as the user name); a URL without user information is returned unchanged. Use it
// wherever a configured URL is logged or shown; the transfer itself takes the URL as it is.
// A text without "scheme://" is read as a URL whose scheme libcurl would guess. Any thread.
std::string RedactUrlCredentials(const std::string& url);
std::wstring RedactUrlCredentials(const std::wstring& url);

// Passwords may be stored in configuration in plain text or encrypted. An encrypted password
// is the text produced by EncryptPasswordW for the same login: "$KVE1$" followed by base64
// (standard alphabet, padded) of a 16-byte IV and the AES-256-CBC ciphertext of the UTF-8
// password; the key is PBKDF2-HMAC-SHA256 of the login (fixed salt, 10000 rounds). A value
// not in that form, or one that does not decrypt with the login's key, is a plain password
// and is copied unchanged. `output` has room for `size` characters (with terminator); false
// (and an empty output) when the result does not fit or an argument is null. Any thread.
bool DecryptPasswordW(const wchar_t* login, const wchar_t* encrypted, wchar_t* output, size_t size);
bool EncryptPasswordW(const wchar_t* login, const wchar_t* password, wchar_t* output, size_t size);

// Digests of `size` bytes at `data` into `digest` (SHA1_DIGEST_SIZE / SHA256_DIGEST_SIZE bytes).
constexpr size_t SHA1_DIGEST_SIZE = 20;
void CalculateSHA1Hash(const void* data, size_t size, uint8_t* digest);
constexpr size_t SHA256_DIGEST_SIZE = 32;
void CalculateSHA256Hash(const void* data, size_t size, uint8_t* digest);
