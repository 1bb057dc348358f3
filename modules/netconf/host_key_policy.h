// Verification of device host keys against a known_hosts file (OpenSSH format, so the output of
// ssh-keyscan can be used as it is). Off by default: then any key is accepted and only its
// fingerprint is logged.
#pragma once

#include <libssh/libssh.h>

#include <kavori.h>

enum class HostKeyPolicy {
  None,       // any key (the device is not authenticated)
  AcceptNew,  // trust on first use: an unknown device's key is recorded, a changed key refused
  Strict,     // only keys already in the file
};

// Configuration ("/NETCONF/HostKeyPolicy", "/NETCONF/KnownHostsFile"), set at initialisation and
// read-only afterwards.
extern HostKeyPolicy g_hostKeyPolicy;

// Takes the configured policy and file (g_netconf); false (with an error line) for an unknown
// policy, or a policy that verifies keys without a file to verify them against.
bool LoadHostKeyPolicy(const wchar_t* policy, const wchar_t* file);
void ResetHostKeyPolicy();  // back to None (module shutdown, tests)

// Before ssh_connect: points libssh at the known_hosts file (also as its global file, so that
// nothing else vouches for a key), which also makes it prefer the key types recorded there.
void ApplyKnownHostsOptions(ssh_session session);

// After ssh_connect and before anything is sent to the device: true when the policy accepts
// the device's key (recording it first under AcceptNew). A refusal is logged once, with the
// device, the key type and both fingerprints.
bool VerifyDeviceHostKey(ssh_session session, const wchar_t* address, int port);
