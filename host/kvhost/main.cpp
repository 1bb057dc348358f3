// kvhost: a small stand-in for the agent. Loads the modules named in [Agent], serves their
// metrics, lists, tables and commands over a local HTTP API, and shuts them down cleanly on
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "host_config.h"
#include "host_metrics.h"
#include "http_api.h"
#include "kv_agent.h"
#include "kv_config.h"
#include "kv_log.h"
#include "kv_net.h"
#include "kv_strings.h"
#include "kv_threads.h"
#include "kv_version.h"
#include "metric_dispatch.h"
#include "module_loader.h"
#include "pushed_store.h"
#include "simulated_server.h"

static const wchar_t* const LOG_TAG = L"kvhost";

static std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return DirectoryOf(buf);
}

static void SetUpLogging(const HostOptions& o) {
  kvlog_set_debug_level(o.debugLevel);
  for (const auto& t : o.tagLevels) kvlog_set_debug_level_tag(String(t.first.c_str(), "utf-8").cstr(), t.second);
  if (!o.logFile.empty() && !kvlog_open_file(o.logFile.c_str()))
    fprintf(stderr, "kvhost: cannot open log file %s, logging to stderr\n", o.logFile.c_str());
}

static int WaitForStopSignal(const sigset_t& set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

// A module that did not start is a broken configuration: serving without it would answer every
// one of its metrics "Unsupported" while looking healthy. --keep-going serves on regardless.
static bool StartOrStop(const ModuleLoader& loader, const HostOptions& options) {
  const size_t failed = loader.failedModules().size();
  if (failed == 0) return true;
  if (options.keepGoing) {
    kvlog_write_tag(KVLOG_WARNING, LOG_TAG, L"%d module(s) did not start; serving without them (--keep-going)",
                    static_cast<int>(failed));
    return true;
  }
  kvlog_write_tag(KVLOG_ERROR, LOG_TAG,
                  L"%d module(s) did not start; kvhost stops (start with --keep-going to serve the others)",
                  static_cast<int>(failed));
  return false;
}

int main(int argc, char** argv) {
  HostOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &error)) {
    fprintf(stderr, "kvhost: %s\n%s", error.c_str(), KvhostUsage());
    return 2;
  }
  if (options.help || options.version) {
    if (options.help) fputs(KvhostUsage(), stdout);
    if (options.version) printf("kvhost %s (build %s)\n", KV_VERSION_A, KV_BUILD_TAG_A);
    return 0;
  }
  SetUpLogging(options);

  Config config;
  if (!config.loadFile(options.configFile.c_str(), &error)) {
    // The message starts with the file's name.
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Cannot read configuration file %hs", error.c_str());
    return 1;
  }
  AgentSettings settings;
  if (!ReadAgentSettings(config, &settings, &error)) {
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"%hs", error.c_str());
    return 1;
  }

  // Stop signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a socket that the peer closed must fail with EPIPE, not end the process: the
  // modules' libcurl transfers run with CURLOPT_NOSIGNAL and rely on this.
  signal(SIGPIPE, SIG_IGN);
  // Modules that keep a connection per target (thousands of scrape targets) need more than
  // the usual 1024 open files.
  RaiseOpenFileLimit();

  PushedStore pushed;
  AgentSetPushSink(
      [&pushed](const wchar_t* name, const wchar_t* text, const double* number) { pushed.record(name, text, number); });
  std::shared_ptr<SimulatedServerSession> server =
      SimulatedServerSession::fromConfig(config, DirectoryOf(options.configFile));
  AgentSetSessionFinder([server](uint64_t id) -> std::shared_ptr<ServerSession> {
    return id == server->getServerId() ? server : nullptr;
  });

  // Beside kvhost (the build tree), the configured directory, then where an install puts them.
  std::string binDir = ExecutableDirectory();
  std::vector<std::string> searchDirs{binDir};
  if (!settings.moduleDirectory.empty()) searchDirs.push_back(settings.moduleDirectory);
  searchDirs.push_back(binDir + "/" KV_MODULE_DIR_FROM_BIN);
  ModuleLoader loader(searchDirs);
  for (const std::string& m : settings.modules) loader.load(m, &config);
  if (settings.modules.empty())
    kvlog_write_tag(KVLOG_WARNING, LOG_TAG, L"No modules configured ([Agent] Module = NAME.kvx)");
  std::vector<std::wstring> sectionOwners = loader.failedModules();
  for (const LoadedModule& m : loader.modules()) sectionOwners.emplace_back(m.record->name);
  CheckHostConfig(config, sectionOwners);

  MetricDispatcher dispatcher(loader, server.get());
  HostMetrics hostMetrics(loader, dispatcher);
  HttpApi api(loader, dispatcher, pushed, hostMetrics);
  int rc = 0;
  if (!StartOrStop(loader, options)) {
    rc = 1;
  } else if (api.start(settings.listenAddress, settings.listenPort)) {
    kvlog_write_tag(KVLOG_INFO, LOG_TAG, L"kvhost ready (%d modules)", static_cast<int>(loader.modules().size()));
    int sig = WaitForStopSignal(stopSignals);
    kvlog_write_tag(KVLOG_INFO, LOG_TAG, L"Signal %d received, shutting down", sig);
  } else {
    rc = 1;
  }
  AgentSignalShutdown();
  api.stop();
  loader.shutdownAll();
  loader.unloadAll();
  AgentSetPushSink(nullptr);
  AgentSetSessionFinder(nullptr);
  kvlog_write_tag(KVLOG_INFO, LOG_TAG, L"kvhost stopped");
  kvlog_close_file();
  return rc;
}
