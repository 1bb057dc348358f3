#include "prometheus_server.h"

#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <curl/curl.h>

uint16_t FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

static size_t Collect(char* data, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

static long HttpGet(const std::string& url, std::string* body) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

PrometheusServer::PrometheusServer() {
  char dir[] = "/tmp/kv-prometheus-XXXXXX";
  if (mkdtemp(dir) != nullptr)
    m_dir = dir;
}

PrometheusServer::~PrometheusServer() {
  stop();
  if (!m_dir.empty())
    nftw(m_dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

bool PrometheusServer::start(uint16_t receiverPort, int timeoutMs) {
  return start(receiverPort, "http", "", timeoutMs);
}

bool PrometheusServer::start(uint16_t receiverPort, const std::string& scheme, const std::string& remoteWriteLines,
                             int timeoutMs) {
  if (m_dir.empty() || access("/usr/bin/prometheus", X_OK) != 0)
    return false;
  m_port = FreeLoopbackPort();
  std::string port = std::to_string(m_port);
  std::ofstream(m_dir + "/prometheus.yml")
      << "global: {scrape_interval: 1s, scrape_timeout: 1s}\n"
         "scrape_configs:\n"
         "  - job_name: prometheus\n"
         "    static_configs: [{targets: ['127.0.0.1:" << port << "']}]\n"
         "remote_write:\n"
         "  - url: " << scheme << "://127.0.0.1:" << receiverPort << "/api/v1/write\n"
         "    remote_timeout: 5s\n"
         "    queue_config: {max_samples_per_send: 500, batch_send_deadline: 1s, max_backoff: 1s}\n"
         "    metadata_config: {send: true, send_interval: 2s}\n"
      << remoteWriteLines;
  std::string config = "--config.file=" + m_dir + "/prometheus.yml";
  std::string storage = "--storage.tsdb.path=" + m_dir + "/data";
  std::string listen = "--web.listen-address=127.0.0.1:" + port;
  std::string logFile = m_dir + "/prometheus.log";
  m_pid = fork();
  if (m_pid == 0) {
    int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execl("/usr/bin/prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    std::string body;
    if (HttpGet("http://127.0.0.1:" + port + "/-/ready", &body) == 200)
      return true;
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    usleep(100 * 1000);
  }
  return false;
}

void PrometheusServer::stop() {
  if (m_pid <= 0)
    return;
  kill(m_pid, SIGTERM);
  for (int waited = 0; waited < 10000; waited += 50) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    usleep(50 * 1000);
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

std::string PrometheusServer::log() const {
  std::ifstream in(m_dir + "/prometheus.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double PrometheusServer::ownMetric(const std::string& name) const {
  std::string body;
  if (HttpGet("http://127.0.0.1:" + std::to_string(m_port) + "/metrics", &body) != 200)
    return -1;
  std::istringstream lines(body);
  std::string line;
  double sum = 0;
  bool found = false;
  while (std::getline(lines, line)) {
    if (line.compare(0, name.size(), name) != 0 || (line.size() > name.size() && line[name.size()] != ' ' && line[name.size()] != '{'))
      continue;
    sum += strtod(line.c_str() + line.rfind(' ') + 1, nullptr);
    found = true;
  }
  return found ? sum : -1;
}
