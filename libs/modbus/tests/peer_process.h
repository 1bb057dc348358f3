// Peers for interoperability tests: a pymodbus server and a socat pseudo-terminal pair, as
// child processes of the test kit. Every wait is bounded; the destructor stops what the
// constructor started.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace kvmodbus_test {

using kvtest::ChildProcess;

// Two connected pseudo-terminals, reachable as DIR/client and DIR/server.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    const std::string &clientPath() const { return client_; }
    const std::string &serverPath() const { return server_; }

private:
    kvtest::TempDir dir_{"kvmodbus-pty"};
    std::string client_, server_;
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
