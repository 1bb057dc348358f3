// Helpers for the crash server's tests: temporary directories, files, child processes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace crashsrv {
namespace test {

// A fresh directory under /tmp, removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& dir);
// The one name in `dir` ending with `suffix`, or "".
std::string FindBySuffix(const std::string& dir, const std::string& suffix);
// Decompresses a gzip file; empty on failure.
std::string Gunzip(const std::string& path);

// A program in the build's bin directory.
std::string BinPath(const std::string& name);

struct RunResult {
  bool finished = false;  // false: killed at the time-out
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string output;  // stdout and stderr
};
// Runs a program with a time-out; never hangs.
RunResult Run(const std::vector<std::string>& argv, int timeoutMs);

// Starts a program without waiting; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv);
// Waits up to `timeoutMs` for a spawned program; kills it at the time-out.
RunResult WaitFor(pid_t pid, int timeoutMs);

// A child process that just sleeps until killed; the destructor kills and reaps it.
class Sleeper {
 public:
  Sleeper();
  ~Sleeper();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace test
}  // namespace crashsrv
