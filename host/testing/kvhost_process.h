// Test support: runs kvhost as a real process with a given configuration, finds the port of
// its HTTP API, queries it with libcurl and stops it with a signal. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>

#include "temp_dir.h"

namespace kvtest {

class KvhostProcess {
public:
  KvhostProcess() = default;
  ~KvhostProcess();  // kills a still running kvhost; the temporary folder goes with it

  // Writes the configuration (an [Agent] section with ListenPort = 0 is added when the text
  // has none) and starts kvhost with the given extra arguments (e.g. "-D 9"). Waits up to
  // timeoutMs for the HTTP API. False when kvhost did not come up; log() tells why.
  bool start(const std::string& configText, const std::string& extraArgs = "", int timeoutMs = 20000);
  // Sends the signal and waits up to timeoutMs; returns the exit status (as waitpid gives it
  // via WEXITSTATUS), or -1 when it did not exit in time (it is then killed).
  int stop(int signal = 15, int timeoutMs = 20000);

  // The exit code when kvhost ended during start() (128 + signal when killed), else -1.
  int startExitCode() const { return m_startExitCode; }
  uint16_t port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  const std::string& directory() const { return m_dir.path(); }
  std::string log() const;  // the whole log file

  // HTTP helpers: returns the status code (0 when the request failed) and the body.
  long get(const std::string& pathAndQuery, std::string* body, long timeoutMs = 30000) const;
  long post(const std::string& path, const std::string& payload, std::string* body, long timeoutMs = 30000) const;
  // GET /v1/metric?name=... with the name URL-encoded.
  long query(const std::string& kind, const std::string& name, std::string* body, long timeoutMs = 30000) const;

  // The directory holding kvhost and the modules (KV_BIN_DIR, set by ctest).
  static std::string binDir();

private:
  TempDir m_dir{"kvhost-test"};
  pid_t m_pid = -1;
  uint16_t m_port = 0;
  int m_startExitCode = -1;
  std::string m_url;  // "http://ADDRESS:PORT" of the API, as kvhost logs it
};

}  // namespace kvtest
