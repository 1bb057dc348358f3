#include "kvhost_process.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

long Perform(CURL* curl, std::string* body, long timeoutMs) {
  body->clear();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  long code = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  return code;
}

bool ProcessAlive(pid_t pid, int* status) {
  return waitpid(pid, status, WNOHANG) == 0;
}

}  // namespace

KvhostProcess::KvhostProcess() {
  char tmpl[] = "/tmp/kvhost-test-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) m_dir = tmpl;
}

KvhostProcess::~KvhostProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (!m_dir.empty()) {
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
}

std::string KvhostProcess::binDir() {
  const char* d = getenv("KV_BIN_DIR");
  return d != nullptr ? d : ".";
}

std::string KvhostProcess::log() const {
  std::ifstream in(m_dir + "/kvhost.log");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool KvhostProcess::start(const std::string& configText, const std::string& extraArgs, int timeoutMs) {
  std::string conf = configText;
  if (conf.find("[Agent]") == std::string::npos) conf = "[Agent]\nListenPort = 0\n" + conf;
  {
    std::ofstream out(m_dir + "/agent.conf");
    out << conf;
  }
  std::string logPath = m_dir + "/kvhost.log";
  std::string cmd = "exec '" + binDir() + "/kvhost' -c '" + m_dir + "/agent.conf' -l '" + logPath + "' " + extraArgs;
  m_pid = fork();
  if (m_pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (m_pid < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string marker = "HTTP API listening on http://";
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (!ProcessAlive(m_pid, &status)) {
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
  kill(m_pid, signal);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
  return -1;
}

long KvhostProcess::get(const std::string& pathAndQuery, std::string* body, long timeoutMs) const {
  CURL* curl = curl_easy_init();
  std::string url = m_url + pathAndQuery;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  return Perform(curl, body, timeoutMs);
}

long KvhostProcess::post(const std::string& path, const std::string& payload, std::string* body, long timeoutMs) const {
  CURL* curl = curl_easy_init();
  std::string url = m_url + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  return Perform(curl, body, timeoutMs);
}

long KvhostProcess::query(const std::string& kind, const std::string& name, std::string* body, long timeoutMs) const {
  CURL* curl = curl_easy_init();
  char* escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
  std::string path = "/v1/" + kind + "?name=" + escaped;
  curl_free(escaped);
  curl_easy_cleanup(curl);
  return get(path, body, timeoutMs);
}
