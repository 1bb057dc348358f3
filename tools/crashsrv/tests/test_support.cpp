/*
 * Implements the test helpers: temporary directories, whole-file reads and writes, sorted
 * listings, gzip decompression and child processes. Run and WaitFor share one loop: they poll
 * waitpid with WNOHANG every 5 ms until the child ends or the deadline passes, then send SIGKILL
 * and reap the child before returning. Run routes the child's stdout and stderr into an unlinked
 * temporary file and reads it back after the wait.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawn so children inherit the test's environment.
extern char** environ;

namespace crashsrv {
namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
  char tmpl[] = "/tmp/kvcrashsrv-test-XXXXXX";
  const char* p = mkdtemp(tmpl);
  // On failure path_ stays empty, and the destructor then removes nothing.
  path_ = p != nullptr ? p : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload, a missing directory gives an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string FindBySuffix(const std::string& dir, const std::string& suffix) {
  for (const std::string& n : ListNames(dir)) {
    // The size check keeps the offset from underflowing, e.g. name "a.gz" against suffix
    // ".mdmp.gz".
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return n;
    }
  }
  return "";
}

std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  // gzread returns 0 at the end and a negative value on error, so only 0 means the whole file was
  // read; partial output after an error is dropped.
  const bool ok = n == 0;
  gzclose(f);
  return ok ? out : "";
}

std::string BinPath(const std::string& name) {
  const char* dir = std::getenv("KV_BIN_DIR");
  // Without KV_BIN_DIR the path is relative to the working directory, e.g. "./name".
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

RunResult Run(const std::vector<std::string>& argv, int timeoutMs) {
  RunResult r;
  char outTmpl[] = "/tmp/kvcrashsrv-out-XXXXXX";
  const int outFd = mkstemp(outTmpl);
  // Unlinked at once, so the file disappears when the last descriptor closes; the child still
  // writes through its dup2 copies.
  unlink(outTmpl);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn returns the defaults: finished false, exitCode -1, no output.
  if (rc != 0) {
    close(outFd);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.exited = r.finished && WIFEXITED(status);
  r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
  // A child killed at the time-out has finished false, so signal stays 0 even though SIGKILL ended
  // it.
  r.signal = r.finished && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // The child's writes moved the shared file offset, so it must be rewound before reading.
  lseek(outFd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(outFd, buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(outFd);
  return r;
}

pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // No file actions: the child writes to the test's own stdout and stderr.
  return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

RunResult WaitFor(pid_t pid, int timeoutMs) {
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.exited = r.finished && WIFEXITED(status);
  r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = r.finished && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

Sleeper::Sleeper() {
  // If fork fails, pid_ is -1 and the destructor does nothing.
  pid_ = fork();
  if (pid_ == 0) {
    for (int i = 0; i < 600; ++i) sleep(1);  // bounded even if nobody kills us
    _exit(0);
  }
}

Sleeper::~Sleeper() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace test
}  // namespace crashsrv
