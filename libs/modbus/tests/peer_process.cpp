#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

extern char **environ;

namespace kvmodbus_test {
namespace {

long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool WaitExit(pid_t pid, int timeoutMs)
{
    long deadline = NowMs() + timeoutMs;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        usleep(10000);
    } while (NowMs() < deadline);
    return false;
}

std::string TestDir()
{
    return KVMODBUS_TEST_DIR;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    stdoutFd_ = pipeFds[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!WaitExit(pid_, 5000)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
}

bool ChildProcess::running()
{
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string ChildProcess::readLine(int timeoutMs)
{
    long deadline = NowMs() + timeoutMs;
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        long left = deadline - NowMs();
        if (left <= 0)
            return "";
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[256];
        ssize_t n = read(stdoutFd_, chunk, sizeof(chunk));
        if (n <= 0)
            return "";
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

PtyPair::PtyPair()
{
    char pattern[] = "/tmp/kvmodbus-pty-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    client_ = dir_ + "/client";
    server_ = dir_ + "/server";
    socat_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/socat", "pty,raw,echo=0,link=" + client_,
                               "pty,raw,echo=0,link=" + server_});
    long deadline = NowMs() + 10000;
    struct stat st{};
    while (stat(client_.c_str(), &st) != 0 || stat(server_.c_str(), &st) != 0) {
        if (NowMs() > deadline || !socat_->running())
            throw std::runtime_error("socat did not create the pseudo-terminals");
        usleep(10000);
    }
}

PtyPair::~PtyPair()
{
    socat_.reset();  // socat removes its links when it ends
    unlink(client_.c_str());
    unlink(server_.c_str());
    rmdir(dir_.c_str());
}

PymodbusServer::PymodbusServer(std::vector<std::string> argv)
    : process_(std::make_unique<ChildProcess>(argv))
{
    // Importing pymodbus takes a moment, longer under load.
    std::string line = process_->readLine(30000);
    if (line.rfind("READY", 0) != 0)
        throw std::runtime_error("pymodbus server did not start");
    if (line.size() > 6)
        port_ = atoi(line.c_str() + 6);
}

PymodbusServer PymodbusServer::Tcp(const std::string &configJson)
{
    return PymodbusServer({"/usr/bin/python3", TestDir() + "/pymodbus_server.py", "tcp", configJson});
}

PymodbusServer PymodbusServer::Rtu(const std::string &device, const std::string &configJson)
{
    return PymodbusServer(
        {"/usr/bin/python3", TestDir() + "/pymodbus_server.py", "rtu", device, configJson});
}

}  // namespace kvmodbus_test
