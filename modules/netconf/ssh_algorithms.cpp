// OpenSSH algorithm lists on libssh. libssh (0.10) takes only plain lists and silently drops
// names it does not know, so the list syntax and the check of every name are done here: a
// typing error must stop the module at start, not show up as a device that cannot connect.
#include "ssh_algorithms.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "netconf_module.h"

namespace {

struct AlgorithmKind {
  const wchar_t* key;
  const char* noun;  // in messages
  // libssh's client offer when nothing is set (libssh 0.10, as sent in its KEXINIT).
  const char* defaults;
  enum ssh_options_e options[2];  // both directions for ciphers and MACs
  const char* libsshMethods[2];   // how libssh names the method in a negotiation error
};

const AlgorithmKind kKinds[SSH_ALGO_KIND_COUNT] = {
    {L"HostKeyAlgorithms", "host key algorithm",
     "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
     "sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256",
     {SSH_OPTIONS_HOSTKEYS, SSH_OPTIONS_HOSTKEYS},
     {"server host key algo", nullptr}},
    {L"KexAlgorithms", "key exchange algorithm",
     "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
     "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
     "diffie-hellman-group14-sha256",
     {SSH_OPTIONS_KEY_EXCHANGE, SSH_OPTIONS_KEY_EXCHANGE},
     {"kex algos", nullptr}},
    {L"Ciphers", "cipher",
     "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr",
     {SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C},
     {"encryption client->server", "encryption server->client"}},
    {L"MACs", "MAC",
     "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512",
     {SSH_OPTIONS_HMAC_C_S, SSH_OPTIONS_HMAC_S_C},
     {"mac algo client->server", "mac algo server->client"}},
};

// Resolved lists, set at initialisation and read-only afterwards; empty means libssh's defaults.
std::string s_lists[SSH_ALGO_KIND_COUNT];

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t first = item.find_first_not_of(" \t"), last = item.find_last_not_of(" \t");
    items.push_back(first == std::string::npos ? std::string() : item.substr(first, last - first + 1));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// libssh knows a name when it accepts it as the whole list: it refuses a list in which it
// knows nothing.
bool IsKnown(int kind, const std::string& name) {
  ssh_session probe = ssh_new();
  if (probe == nullptr) return false;
  bool known = ssh_options_set(probe, kKinds[kind].options[0], name.c_str()) == SSH_OK;
  ssh_free(probe);
  return known;
}

// Pseudo-algorithms in the key exchange list that announce extensions, not algorithms.
bool IsExtensionMarker(const std::string& name) {
  return name.compare(0, 9, "ext-info-") == 0 || name.compare(0, 11, "kex-strict-") == 0;
}

// An offer as libssh reports it, for people: without the extension markers and without the
// empty name that libssh's own cipher list ends with.
std::string CleanOffer(const std::string& list) {
  std::vector<std::string> kept;
  for (const std::string& name : Split(list))
    if (!name.empty() && !IsExtensionMarker(name)) kept.push_back(name);
  return Join(kept);
}

}  // namespace

const wchar_t* SshAlgorithmKey(int kind) { return kKinds[kind].key; }
const char* DefaultSshAlgorithms(int kind) { return kKinds[kind].defaults; }

bool ResolveSshAlgorithms(int kind, const std::string& text, std::string* list, std::string* error) {
  char mode = !text.empty() && strchr("+-^", text[0]) != nullptr ? text[0] : 0;
  std::vector<std::string> names = Split(mode != 0 ? text.substr(1) : text);
  for (const std::string& name : names) {
    if (name.empty()) {
      *error = "empty algorithm name in the list";
      return false;
    }
    if (!IsKnown(kind, name)) {
      *error = "libssh does not know the " + std::string(kKinds[kind].noun) + " \"" + name + "\"";
      return false;
    }
  }
  std::vector<std::string> defaults = Split(kKinds[kind].defaults), result;
  switch (mode) {
    case '+':
      result = defaults;
      for (const std::string& name : names)
        if (!Contains(result, name)) result.push_back(name);
      break;
    case '-':
      for (const std::string& name : defaults)
        if (!Contains(names, name)) result.push_back(name);
      break;
    case '^':
      result = names;
      for (const std::string& name : defaults)
        if (!Contains(names, name)) result.push_back(name);
      break;
    default: result = names; break;
  }
  if (result.empty()) {
    *error = "no " + std::string(kKinds[kind].noun) + " left to offer";
    return false;
  }
  *list = Join(result);
  return true;
}

bool LoadSshAlgorithms(const Config& config, const wchar_t* const values[SSH_ALGO_KIND_COUNT]) {
  bool ok = true;
  for (int kind = 0; kind < SSH_ALGO_KIND_COUNT; kind++) {
    s_lists[kind].clear();
    if (values[kind] == nullptr || values[kind][0] == 0) continue;
    char text[8192];
    ucs4_to_utf8(values[kind], -1, text, sizeof(text));
    ConfigEntry* entry = config.getEntry((std::wstring(L"/NETCONF/") + kKinds[kind].key).c_str());
    std::string error;
    // The template reader cuts long values to its buffer: a cut list would be a different list.
    const wchar_t* whole = entry != nullptr ? entry->getValue(0) : nullptr;
    if (whole != nullptr && wcscmp(whole, values[kind]) != 0)
      error = "the list is too long";
    else if (ResolveSshAlgorithms(kind, text, &s_lists[kind], &error))
      continue;
    kvlog_write_tag(KVLOG_ERROR, NETCONF_DEBUG_TAG, L"Invalid value \"%s\" for NETCONF/%s at line %d: %hs",
                    values[kind], kKinds[kind].key, entry != nullptr ? entry->getValueLine(0) : 0, error.c_str());
    ok = false;
  }
  if (!ok) ResetSshAlgorithms();
  return ok;
}

void ResetSshAlgorithms() {
  for (std::string& list : s_lists) list.clear();
}

bool ApplySshAlgorithms(ssh_session session) {
  for (int kind = 0; kind < SSH_ALGO_KIND_COUNT; kind++) {
    if (s_lists[kind].empty()) continue;
    for (enum ssh_options_e option : kKinds[kind].options)
      if (ssh_options_set(session, option, s_lists[kind].c_str()) != SSH_OK) return false;
  }
  return true;
}

std::wstring DescribeNegotiationFailure(const char* sshError) {
  // libssh: "kex error : no match for method METHOD: server [LIST], client [LIST]"
  const char* match = sshError != nullptr ? strstr(sshError, "no match for method ") : nullptr;
  if (match == nullptr) return std::wstring();
  std::string rest = match + strlen("no match for method ");
  size_t server = rest.find(": server ["), serverEnd = rest.find("], client [");
  if (server == std::string::npos || serverEnd == std::string::npos || serverEnd < server || rest.back() != ']') return std::wstring();
  std::string method = rest.substr(0, server);
  std::string offered = CleanOffer(rest.substr(server + 10, serverEnd - server - 10));
  std::string allowed = CleanOffer(rest.substr(serverEnd + 11, rest.size() - serverEnd - 12));
  for (int kind = 0; kind < SSH_ALGO_KIND_COUNT; kind++) {
    const AlgorithmKind& k = kKinds[kind];
    if (method != k.libsshMethods[0] && (k.libsshMethods[1] == nullptr || method != k.libsshMethods[1])) continue;
    std::wstring result = kv_format(L"no common %hs: device offers %hs; allowed: %hs; ", k.noun, offered.c_str(),
                                    allowed.c_str());
    for (const std::string& name : Split(offered)) {
      if (!name.empty() && IsKnown(kind, name))
        return result + kv_format(L"set %s = +%hs in [NETCONF] to allow it", k.key, name.c_str());
    }
    return result + L"libssh supports none of them";
  }
  return std::wstring();
}
