/*
 * Turns kvhost's command line into HostOptions, reads the [Agent] settings from the configuration,
 * and checks the configuration's sections and keys. ParseCommandLine walks the arguments in order
 * and stops early for help or version. ReadAgentSettings converts the values it reads to UTF-8 and
 * rejects a bad port. CheckHostConfig checks [Agent] and [Server] against their key tables, then
 * checks that every section belongs to the host or to a loaded module.
 */
#include "host_config.h"

#include <cstdlib>
#include <cstring>

#include "kv_config.h"
#include "kv_config_check.h"
#include "kv_strings.h"

// Only text strtol consumes completely, with a value of 0 to 9, passes: "" fails because end ==
// text, "3x" fails on *end, and "10" fails the range check.
static bool ParseLevel(const char* text, int* level) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != 0 || v < 0 || v > 9) return false;
  *level = static_cast<int>(v);
  return true;
}

const char* KvhostUsage() {
  return "usage: kvhost -c FILE [-D LEVEL|-D TAG:LEVEL]... [-l LOGFILE] [--keep-going]\n"
         "       kvhost --help | --version\n"
         "  -c FILE      the configuration file (INI-style; see examples/agent.conf)\n"
         "  -D LEVEL     debug level 0 to 9 for every log tag; -D TAG:LEVEL for one tag\n"
         "               (kvhost, config, prometheus, netconf, weather, gps); repeatable\n"
         "  -l LOGFILE   log to this file instead of stderr\n"
         "  --keep-going serve with the modules that started when others did not (else exit 1)\n"
         "  -h, --help   this text;  --version  the agent version\n"
         "SIGINT or SIGTERM shuts every module down. The HTTP API: see kvhost(8).\n";
}

bool ParseCommandLine(int argc, char** argv, HostOptions* options, std::string* error) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Help and version end parsing at once, so later arguments, even unknown ones, and a missing
    // -c are never checked.
    if (a == "-h" || a == "--help" || a == "--version") {
      (a == "--version" ? options->version : options->help) = true;
      return true;
    }
    // This check runs before the options are handled, so argv[++i] below never reads past argc.
    if ((a == "-c" || a == "-D" || a == "-l") && i + 1 >= argc) {
      *error = "option " + a + " needs a value";
      return false;
    }
    if (a == "--keep-going")
      options->keepGoing = true;
    else if (a == "-c")
      options->configFile = argv[++i];
    else if (a == "-l")
      options->logFile = argv[++i];
    else if (a == "-D") {
      std::string v = argv[++i];
      // The last colon splits tag from level: "a:b:3" gives tag "a:b" and level 3, ":5" is
      // rejected for its empty tag, and "gps:" fails because the level text is empty.
      size_t colon = v.rfind(':');
      int level = 0;
      if (colon == std::string::npos) {
        if (!ParseLevel(v.c_str(), &level)) {
          *error = "bad debug level '" + v + "' (0 to 9, or TAG:LEVEL)";
          return false;
        }
        options->debugLevel = level;
      } else {
        if (colon == 0 || !ParseLevel(v.c_str() + colon + 1, &level)) {
          *error = "bad debug level '" + v + "' (0 to 9, or TAG:LEVEL)";
          return false;
        }
        options->tagLevels.emplace_back(v.substr(0, colon), level);
      }
    } else {
      *error = "unknown argument '" + a + "'";
      return false;
    }
  }
  // A configuration file is required unless help or version already returned above.
  if (options->configFile.empty()) {
    *error = "no configuration file given (-c FILE)";
    return false;
  }
  return true;
}

bool ReadAgentSettings(const Config& config, AgentSettings* s, std::string* error) {
  if (ConfigEntry* e = config.getEntry(L"/Agent/Module")) {
    for (int i = 0; i < e->getValueCount(); i++) s->modules.push_back(String(e->getValue(i)).toUtf8());
  }
  s->listenAddress = String(config.getValue(L"/Agent/ListenAddress", L"127.0.0.1")).toUtf8();
  // A port that is not a number must not quietly become the default one.
  const wchar_t* portText = config.getValue(L"/Agent/ListenPort", L"7470");
  uint64_t port = 0;
  // A port above 65535, or text ParseUnsignedText rejects, is an error rather than falling back to
  // 7470; port 0 is accepted.
  if (!ParseUnsignedText(portText, &port) || port > 65535) {
    *error = "[Agent] ListenPort must be 0 to 65535, not \"" + String(portText).toUtf8() + "\"";
    return false;
  }
  s->listenPort = static_cast<uint16_t>(port);
  s->moduleDirectory = String(config.getValue(L"/Agent/ModuleDirectory", L"")).toUtf8();
  return true;
}

namespace {
// Each rule table ends with an entry whose name is null.
const ConfigKeyRule kAgentKeys[] = {
    {L"Module", CK_LIST, nullptr},
    {L"ModuleDirectory", CK_VALUE, nullptr},
    {L"ListenAddress", CK_VALUE, nullptr},
    {L"ListenPort", CK_VALUE, nullptr},
    {nullptr, 0, nullptr},
};
const ConfigKeyRule kServerKeys[] = {
    {L"Id", CK_VALUE, nullptr},
    {L"SshKey", CK_LIST, nullptr},
    {nullptr, 0, nullptr},
};
}  // namespace

// The sections of our modules as their guides spell them (the registration records carry the
// names in capitals), so that a suggestion reads as the documentation does: [Weather].
static std::wstring DocumentedSection(const std::wstring& moduleName) {
  // Matching ignores case, so "weather" becomes "Weather"; names not in this list are returned
  // unchanged.
  for (const wchar_t* s : {L"Prometheus", L"NETCONF", L"Weather", L"GPS"})
    if (kv_wcsicmp(s, moduleName.c_str()) == 0) return s;
  return moduleName;
}

void CheckHostConfig(const Config& config, const std::vector<std::wstring>& moduleNames) {
  CheckConfigSection(config, L"/Agent", kAgentKeys, L"kvhost");
  CheckConfigSection(config, L"/Server", kServerKeys, L"kvhost");
  // Sections named here and after each module are the ones CheckConfigOwners treats as known.
  std::vector<std::wstring> owners{L"Agent", L"Server"};
  for (const std::wstring& m : moduleNames) owners.push_back(DocumentedSection(m));
  CheckConfigOwners(config, owners, L"kvhost");
}
