// Device host key verification with libssh's known-hosts functions.
#include "host_key_policy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netconf_module.h"

// Starts as None, so until LoadHostKeyPolicy succeeds every function here either returns early or
// leaves the known-hosts file alone. Only LoadHostKeyPolicy and ResetHostKeyPolicy change it.
HostKeyPolicy g_hostKeyPolicy = HostKeyPolicy::None;

namespace {

// UTF-8 path that libssh and the C file functions use. LoadHostKeyPolicy lets it be empty only
// when the policy is None.
std::string s_knownHostsFile;
// Connections to several devices may run at once; checking and recording under one lock keeps
// two first contacts from writing the file at the same time.
Mutex s_knownHostsLock;

// "TYPE SHA256:..." of a key, "none" without one.
std::string Describe(ssh_key key) {
  // A null key is described as "none", so Refuse can log a missing presented or recorded key on
  // the same line.
  if (key == nullptr) return "none";
  std::string text = ssh_key_type_to_char(ssh_key_type(key));
  unsigned char* hash = nullptr;
  size_t length = 0;
  // When the hash cannot be computed, only the type is kept with a question mark, for example
  // "ssh-ed25519 ?".
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) return text + " ?";
  char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  text += " ";
  text += fingerprint != nullptr ? fingerprint : "?";
  ssh_string_free_char(fingerprint);
  ssh_clean_pubkey_hash(&hash);
  return text;
}

const char* PolicyName(HostKeyPolicy policy) { return policy == HostKeyPolicy::Strict ? "strict" : "accept-new"; }

// The key the file holds for this device, preferably of the presented key's type; null when
// none. (libssh hands out the entry only when it matches.)
struct ssh_knownhosts_entry* RecordedEntry(const wchar_t* address, int port, ssh_key presented) {
  char host[128];
  if (port == 22)
    snprintf(host, sizeof(host), "%ls", address);
  else
    snprintf(host, sizeof(host), "[%ls]:%d", address, port);
  // A missing or unreadable file means no recorded key, and Refuse then logs "recorded none".
  FILE* file = fopen(s_knownHostsFile.c_str(), "r");
  if (file == nullptr) return nullptr;
  struct ssh_knownhosts_entry* found = nullptr;
  char line[8192];
  while (fgets(line, sizeof(line), file) != nullptr) {
    // The line ending is cut off so that the parser sees only the entry.
    line[strcspn(line, "\r\n")] = 0;
    struct ssh_knownhosts_entry* entry = nullptr;
    if (line[0] == 0 || line[0] == '#' || ssh_known_hosts_parse_line(host, line, &entry) != SSH_OK || entry == nullptr)
      continue;
    bool sameType = presented != nullptr && ssh_key_type(entry->publickey) == ssh_key_type(presented);
    // The first matching entry is kept as a fallback, and an entry of the presented key's type
    // replaces it and ends the scan. With RSA then Ed25519 lines for the host and an Ed25519 key
    // presented, the RSA entry is freed and the Ed25519 one returned. With no presented key,
    // sameType stays false and the first match is returned.
    if (found == nullptr || sameType) {
      ssh_knownhosts_entry_free(found);
      found = entry;
    } else {
      ssh_knownhosts_entry_free(entry);
    }
    if (sameType) break;
  }
  // The caller owns the returned entry and frees it with ssh_knownhosts_entry_free.
  fclose(file);
  return found;
}

// Why the known-hosts file cannot be read ("does not exist", ...), or empty when it can.
std::string KnownHostsFileProblem() {
  if (access(s_knownHostsFile.c_str(), R_OK) == 0) return "";
  // errno is read straight after the failed access call, for example "cannot be read: Permission
  // denied".
  return errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + strerror(errno);
}

// Under the strict policy a file that cannot be read refuses every device: say so, and how
// to fill it. Once at start (warning) and after each refusal it causes (its own line).
void ExplainUnreadableFile(int severity) {
  std::string problem = KnownHostsFileProblem();
  // Only Strict is explained, because only Strict refuses every device for an unreadable file.
  if (problem.empty() || g_hostKeyPolicy != HostKeyPolicy::Strict) return;
  kvlog_write_tag(severity, NETCONF_DEBUG_TAG,
                  L"KnownHostsFile %hs %hs: with HostKeyPolicy strict every device is refused until its key is "
                  L"there (ssh-keyscan -p 830 DEVICE >> %hs)",
                  s_knownHostsFile.c_str(), problem.c_str(), s_knownHostsFile.c_str());
}

// Always returns false, so VerifyDeviceHostKey can assign its result directly.
bool Refuse(ssh_session session, const wchar_t* address, int port, const char* reason) {
  ssh_key presented = nullptr;
  // The return value is not checked: on failure presented stays null and is logged as "none".
  ssh_get_server_publickey(session, &presented);
  struct ssh_knownhosts_entry* recorded = RecordedEntry(address, port, presented);
  kvlog_write_tag(KVLOG_WARNING, NETCONF_DEBUG_TAG,
                  L"NETCONFSession::connect: host key of %s:%d refused (%hs, policy %hs): presented %hs, recorded %hs",
                  address, port, reason, PolicyName(g_hostKeyPolicy), Describe(presented).c_str(),
                  Describe(recorded != nullptr ? recorded->publickey : nullptr).c_str());
  ssh_knownhosts_entry_free(recorded);
  ssh_key_free(presented);
  return false;
}

bool Record(ssh_session session, const wchar_t* address, int port) {
  // Writes the session's current server key to the file set through SSH_OPTIONS_KNOWNHOSTS. A
  // write failure refuses the device.
  if (ssh_session_update_known_hosts(session) != SSH_OK) {
    kvlog_write_tag(KVLOG_WARNING, NETCONF_DEBUG_TAG,
                    L"NETCONFSession::connect: cannot record host key of %s:%d in %hs (%hs)", address, port,
                    s_knownHostsFile.c_str(), ssh_get_error(session));
    return false;
  }
  ssh_key key = nullptr;
  ssh_get_server_publickey(session, &key);
  kvlog_write_tag(KVLOG_INFO, NETCONF_DEBUG_TAG, L"NETCONFSession::connect: host key of %s:%d recorded: %hs", address,
                  port, Describe(key).c_str());
  ssh_key_free(key);
  return true;
}

}  // namespace

bool LoadHostKeyPolicy(const wchar_t* policy, const wchar_t* file) {
  // Policy names are matched without regard to case. An unknown name returns before the file is
  // touched, so the previous policy and path stay as they were.
  if (wcscasecmp(policy, L"none") == 0) {
    g_hostKeyPolicy = HostKeyPolicy::None;
  } else if (wcscasecmp(policy, L"accept-new") == 0) {
    g_hostKeyPolicy = HostKeyPolicy::AcceptNew;
  } else if (wcscasecmp(policy, L"strict") == 0) {
    g_hostKeyPolicy = HostKeyPolicy::Strict;
  } else {
    kvlog_write_tag(KVLOG_ERROR, NETCONF_DEBUG_TAG,
                    L"Invalid HostKeyPolicy \"%s\" (expected none, accept-new or strict)", policy);
    return false;
  }
  char* utf8 = UTF8StringFromWideString(file);
  // A conversion failure leaves an empty path, which the check below rejects for any verifying
  // policy.
  s_knownHostsFile = utf8 != nullptr ? utf8 : "";
  free(utf8);
  if (g_hostKeyPolicy != HostKeyPolicy::None && s_knownHostsFile.empty()) {
    kvlog_write_tag(KVLOG_ERROR, NETCONF_DEBUG_TAG, L"HostKeyPolicy %s needs KnownHostsFile", policy);
    // Reverting to None means a failed load does not leave a verifying policy without a file.
    g_hostKeyPolicy = HostKeyPolicy::None;
    return false;
  }
  // Only a warning: an unreadable file still loads, and its devices are refused later.
  ExplainUnreadableFile(KVLOG_WARNING);
  return true;
}

void ResetHostKeyPolicy() {
  g_hostKeyPolicy = HostKeyPolicy::None;
  s_knownHostsFile.clear();
}

void ApplyKnownHostsOptions(ssh_session session) {
  if (g_hostKeyPolicy == HostKeyPolicy::None) return;
  // The same file also serves as the global list, so no other file on the system can vouch for a
  // key.
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, s_knownHostsFile.c_str());
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, s_knownHostsFile.c_str());
}

bool VerifyDeviceHostKey(ssh_session session, const wchar_t* address, int port) {
  if (g_hostKeyPolicy == HostKeyPolicy::None) return true;
  // The lock is held across both the check and the Record call, so two first contacts cannot both
  // find a host unknown and append it twice. No path leaves the switch early, so the unlock is
  // always reached.
  s_knownHostsLock.lock();
  bool accepted = false;
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK: accepted = true; break;
    // A missing file is treated like an unknown host.
    case SSH_KNOWN_HOSTS_NOT_FOUND:  // no file yet
    case SSH_KNOWN_HOSTS_UNKNOWN:
      accepted = g_hostKeyPolicy == HostKeyPolicy::AcceptNew ? Record(session, address, port)
                                                             : Refuse(session, address, port, "unknown host");
      // The explanation is logged after every refusal or failed record, but ExplainUnreadableFile
      // stays silent unless the policy is Strict and the file is unreadable.
      if (!accepted) ExplainUnreadableFile(KVLOG_WARNING);
      break;
    case SSH_KNOWN_HOSTS_CHANGED: accepted = Refuse(session, address, port, "key changed"); break;
    case SSH_KNOWN_HOSTS_OTHER: accepted = Refuse(session, address, port, "key of another type recorded"); break;
    // Errors and any other result are refused, with libssh's error text as the reason.
    default: accepted = Refuse(session, address, port, ssh_get_error(session)); break;
  }
  s_knownHostsLock.unlock();
  return accepted;
}
