// The SSH algorithms offered to devices: the [NETCONF] keys HostKeyAlgorithms, KexAlgorithms,
// Ciphers and MACs, written as OpenSSH writes them, and the explanation of a negotiation that
// found nothing in common. Old devices often speak only algorithms that libssh no longer offers
// by default (ssh-rsa host keys, diffie-hellman-group14-sha1, CBC ciphers, hmac-sha1).
#pragma once

#include <string>

#include <libssh/libssh.h>

#include <kavori.h>

enum SshAlgorithmKind { SSH_ALGO_HOST_KEY = 0, SSH_ALGO_KEX, SSH_ALGO_CIPHER, SSH_ALGO_MAC, SSH_ALGO_KIND_COUNT };

// The configuration key of a kind ("Ciphers") and libssh's client default offer for it.
const wchar_t* SshAlgorithmKey(int kind);
const char* DefaultSshAlgorithms(int kind);

// An OpenSSH algorithm list resolved against libssh's defaults: "a,b" is used instead of the
// defaults, "+a,b" appends to them, "-a,b" removes from them, "^a,b" puts them first. False with
// `error` naming the offending algorithm when libssh does not know it, or when the list is empty.
bool ResolveSshAlgorithms(int kind, const std::string& text, std::string* list, std::string* error);

// Resolves the values read from [NETCONF] (empty: libssh's defaults). An invalid value is
// logged as an error with its line and the unknown algorithm, and makes the result false; the
// lists then stay at the defaults. Called once at initialisation.
bool LoadSshAlgorithms(const Config& config, const wchar_t* const values[SSH_ALGO_KIND_COUNT]);
void ResetSshAlgorithms();  // back to libssh's defaults (module shutdown, tests)

// Sets the configured lists on a session before ssh_connect; false with libssh's error when
// libssh refuses one.
bool ApplySshAlgorithms(ssh_session session);

// libssh's error after a failed ssh_connect, turned into what a user can act on when it says
// that the device and the agent have no algorithm in common: both offers and the key that would
// allow the device's. Empty for any other error.
std::wstring DescribeNegotiationFailure(const char* sshError);
