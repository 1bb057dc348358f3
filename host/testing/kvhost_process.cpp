#include "kvhost_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "child_process.h"
#include "http_client.h"

namespace kvtest {

KvhostProcess::~KvhostProcess() {
  if (m_pid > 0) Stop(m_pid, SIGKILL, 5000);
}

std::string KvhostProcess::binDir() {
  const char* d = getenv("KV_BIN_DIR");
  return d != nullptr ? d : ".";
}

std::string KvhostProcess::log() const { return ReadFile(m_dir.file("kvhost.log")); }

bool KvhostProcess::start(const std::string& configText, const std::string& extraArgs, int timeoutMs) {
  std::string conf = configText;
  if (conf.find("[Agent]") == std::string::npos) conf = "[Agent]\nListenPort = 0\n" + conf;
  if (!m_dir.ok() || !WriteFile(m_dir.file("agent.conf"), conf)) return false;
  // Through the shell, so extraArgs splits into words as a user would type them.
  const std::string cmd = "exec '" + binDir() + "/kvhost' -c '" + m_dir.file("agent.conf") + "' -l '" +
                          m_dir.file("kvhost.log") + "' " + extraArgs;
  m_pid = Spawn({"/bin/sh", "-c", cmd});
  if (m_pid < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string marker = "HTTP API listening on http://";
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != 0) {
      m_startExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_pid = -1;
      return false;
    }
    std::string text = log();
    size_t at = text.find(marker);
    size_t end = at != std::string::npos ? text.find('\n', at) : std::string::npos;
    if (end != std::string::npos) {
      // "http://127.0.0.1:PORT" or "http://[::1]:PORT": the port follows the last colon.
      size_t colon = text.rfind(':', end);
      size_t url = text.find("http://", at);
      m_url = text.substr(url, end - url);
      m_port = static_cast<uint16_t>(atoi(text.c_str() + colon + 1));
      return m_port != 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int KvhostProcess::stop(int signal, int timeoutMs) {
  if (m_pid <= 0) return -1;
  const RunResult r = Stop(m_pid, signal, timeoutMs);
  m_pid = -1;
  if (!r.finished) return -1;
  return r.exited ? r.exitCode : 128 + r.signal;
}

long KvhostProcess::get(const std::string& pathAndQuery, std::string* body, long timeoutMs) const {
  return HttpGet(m_url + pathAndQuery, body, timeoutMs);
}

long KvhostProcess::post(const std::string& path, const std::string& payload, std::string* body, long timeoutMs) const {
  return HttpPost(m_url + path, payload, body, timeoutMs);
}

long KvhostProcess::query(const std::string& kind, const std::string& name, std::string* body, long timeoutMs) const {
  return get("/v1/" + kind + "?name=" + UrlEncode(name), body, timeoutMs);
}

}  // namespace kvtest
