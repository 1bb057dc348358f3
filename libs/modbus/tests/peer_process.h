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
    const std::string &clientPath() const { return m_client; }
    const std::string &serverPath() const { return m_server; }

private:
    kvtest::TempDir m_dir{"kvmodbus-pty"};
    std::string m_client, m_server;
    std::unique_ptr<ChildProcess> m_socat;
};

// pymodbus serving the given configuration (see pymodbus_server.py) over TCP on a free
// loopback port, or over RTU on a device path.
class PymodbusServer {
public:
    static PymodbusServer Tcp(const std::string &configJson);
    static PymodbusServer Rtu(const std::string &device, const std::string &configJson);
    PymodbusServer(PymodbusServer &&) = default;

    int port() const { return m_port; }

private:
    PymodbusServer(std::vector<std::string> argv);
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

}  // namespace kvmodbus_test
