// Child processes for tests. Every wait is bounded: a child that overstays its time-out is
// killed, so a hung peer fails a test instead of hanging the suite.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvtest {

struct RunResult {
  bool finished = false;  // false: killed at the time-out
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string output;  // stdout and stderr (Run only)
};

// Runs argv (argv[0] an absolute path) to its end or the time-out; never hangs.
RunResult Run(const std::vector<std::string>& argv, int timeoutMs);
// Starts argv without waiting; -1 on failure. With `outputFile`, the child's stdout goes to
// that file (created or truncated), and so does its stderr unless `errorFile` names another.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile = "",
            const std::string& errorFile = "");
// Waits up to `timeoutMs` for a spawned child; kills it at the time-out.
RunResult WaitFor(pid_t pid, int timeoutMs);
// Sends `signal`, waits up to `timeoutMs`, then kills; the child is reaped either way.
RunResult Stop(pid_t pid, int signal, int timeoutMs);

// A child with its stdout on a pipe (stderr stays the test's). The destructor stops it
// (SIGTERM, then SIGKILL after five seconds).
class ChildProcess {
public:
  // argv[0] is an absolute path; pid() is -1 when it could not be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool running();  // reaps the child once it has ended
  // The next line of the child's stdout, or "" after timeoutMs or at the end of its output.
  std::string readLine(int timeoutMs);

private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  std::string m_buffered;
};

// A child that only sleeps (ten minutes at most) until the destructor kills and reaps it.
class Sleeper {
public:
  Sleeper();
  ~Sleeper();
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return m_pid; }

private:
  pid_t m_pid;
};

// A program in the build's bin folder (KV_BIN_DIR, set by ctest; "." otherwise).
std::string BinPath(const std::string& name);

}  // namespace kvtest
