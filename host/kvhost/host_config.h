// kvhost's own settings: command line and the [Agent] section.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Config;

struct HostOptions {
  std::string configFile;
  std::string logFile;
  int debugLevel = 0;
  std::vector<std::pair<std::string, int>> tagLevels;  // -D tag:level
  bool help = false;     // -h, --help: print the usage and exit
  bool version = false;  // --version: print the version and exit
  // --keep-going: serve with the modules that started when others failed to load or initialise
  // (by default such a failure stops kvhost at start with exit code 1).
  bool keepGoing = false;
};

// The usage text of --help (several lines, ending in a newline).
const char* KvhostUsage();

// Parses "kvhost -c FILE [-D LEVEL|-D TAG:LEVEL]... [-l LOGFILE] [--keep-going]", or -h/--help
// or --version alone (then no -c is needed). False with a message on error.
bool ParseCommandLine(int argc, char** argv, HostOptions* options, std::string* error);

struct AgentSettings {
  std::vector<std::string> modules;  // [Agent] Module, in file order
  std::string listenAddress = "127.0.0.1";
  uint16_t listenPort = 7470;
  std::string moduleDirectory;
};

bool ReadAgentSettings(const Config& config, AgentSettings* settings, std::string* error);

// Warns (tag "kvhost") about keys of [Agent] and [Server] that kvhost does not know, and about
// sections that neither kvhost nor one of the loaded modules (named by `moduleNames`) reads.
void CheckHostConfig(const Config& config, const std::vector<std::wstring>& moduleNames);
