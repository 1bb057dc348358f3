#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace kvtest {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

pid_t SpawnWith(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
  if (argv.empty()) return -1;
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  return posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) == 0 ? pid : -1;
}

void Describe(int status, RunResult* r) {
  r->exited = r->finished && WIFEXITED(status);
  r->exitCode = r->exited ? WEXITSTATUS(status) : -1;
  r->signal = r->finished && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

RunResult WaitFor(pid_t pid, int timeoutMs) {
  RunResult r;
  if (pid <= 0) return r;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.finished = true;
      break;
    }
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Describe(status, &r);
  return r;
}

RunResult Stop(pid_t pid, int signal, int timeoutMs) {
  if (pid > 0) kill(pid, signal);
  return WaitFor(pid, timeoutMs);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile, const std::string& errorFile) {
  if (outputFile.empty()) return SpawnWith(argv, nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errorFile.empty())
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = SpawnWith(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

RunResult Run(const std::vector<std::string>& argv, int timeoutMs) {
  // The output goes to an unlinked file rather than a pipe: a chatty child can never block
  // on a full pipe while we wait for it.
  char outPath[] = "/tmp/kv-test-out-XXXXXX";
  const int outFd = mkstemp(outPath);
  if (outFd < 0) return RunResult();
  unlink(outPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  const pid_t pid = SpawnWith(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  RunResult r = WaitFor(pid, timeoutMs);
  lseek(outFd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(outFd, buffer, sizeof buffer)) > 0) r.output.append(buffer, static_cast<size_t>(n));
  close(outFd);
  return r;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  m_pid = SpawnWith(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  m_stdout = fds[0];
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) Stop(m_pid, SIGTERM, 5000);
  if (m_stdout >= 0) close(m_stdout);
}

bool ChildProcess::running() {
  if (m_pid <= 0) return false;
  if (waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
  m_pid = -1;  // reaped: never signal a pid that may have been reused
  return false;
}

std::string ChildProcess::readLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = m_buffered.find('\n');
    if (end != std::string::npos) {
      std::string line = m_buffered.substr(0, end);
      m_buffered.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || m_stdout < 0) return "";
    pollfd p{m_stdout, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(m_stdout, chunk, sizeof chunk);
    if (n <= 0) return "";
    m_buffered.append(chunk, static_cast<size_t>(n));
  }
}

Sleeper::Sleeper() {
  m_pid = fork();
  if (m_pid == 0) {
    for (int i = 0; i < 600; ++i) sleep(1);  // bounded even if nobody kills us
    _exit(0);
  }
}

Sleeper::~Sleeper() {
  if (m_pid > 0) Stop(m_pid, SIGKILL, 5000);
}

std::string BinPath(const std::string& name) {
  const char* dir = getenv("KV_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

}  // namespace kvtest
