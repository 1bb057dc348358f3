// Child processes for interoperability tests: a pymodbus server and a socat pseudo-terminal
// pair. Every wait is bounded; the destructor stops what the constructor started.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace kvmodbus_test {

class ChildProcess {
public:
    // Starts argv[0] (an absolute path) with stdout on a pipe; stderr stays the test's.
    explicit ChildProcess(const std::vector<std::string> &argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The next line of the child's stdout, or "" after timeoutMs or at end of output.
    std::string readLine(int timeoutMs);
    bool running();

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string buffered_;
};

// Two connected pseudo-terminals, reachable as DIR/client and DIR/server.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    const std::string &clientPath() const { return client_; }
    const std::string &serverPath() const { return server_; }

private:
    std::string dir_, client_, server_;
    std::unique_ptr<ChildProcess> socat_;
};

// pymodbus serving the given configuration (see pymodbus_server.py) over TCP on a free
// loopback port, or over RTU on a device path.
class PymodbusServer {
public:
    static PymodbusServer Tcp(const std::string &configJson);
    static PymodbusServer Rtu(const std::string &device, const std::string &configJson);
    PymodbusServer(PymodbusServer &&) = default;

    int port() const { return port_; }

private:
    PymodbusServer(std::vector<std::string> argv);
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace kvmodbus_test
