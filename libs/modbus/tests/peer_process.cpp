/*
 * Starts external peers as child processes and waits, with deadlines, until they are usable.
 * PtyPair runs socat to link two pseudo-terminals into a temporary folder. PymodbusServer starts
 * the Python server script and waits for its "READY" line, which may carry a port.
 */
#include "peer_process.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace kvmodbus_test {
namespace {

long NowMs()
{
    timespec ts{};
    // A monotonic clock, so deadlines do not move when the wall clock changes.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

std::string TestDir()
{
    // The directory comes from a compile-time definition.
    return KVMODBUS_TEST_DIR;
}

std::unique_ptr<ChildProcess> Start(const std::vector<std::string> &argv)
{
    auto child = std::make_unique<ChildProcess>(argv);
    if (child->pid() < 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return child;
}

}  // namespace

PtyPair::PtyPair()
{
    if (!m_dir.ok())
        throw std::runtime_error("mkdtemp failed");
    m_client = m_dir.file("client");
    m_server = m_dir.file("server");
    m_socat = Start(std::vector<std::string>{"/usr/bin/socat", "pty,raw,echo=0,link=" + m_client,
                               "pty,raw,echo=0,link=" + m_server});
    // Checks every 10 ms for up to 10 s that both links exist, and fails at once if socat has
    // exited.
    long deadline = NowMs() + 10000;
    struct stat st{};
    while (stat(m_client.c_str(), &st) != 0 || stat(m_server.c_str(), &st) != 0) {
        if (NowMs() > deadline || !m_socat->running())
            throw std::runtime_error("socat did not create the pseudo-terminals");
        usleep(10000);
    }
}

PtyPair::~PtyPair()
{
    m_socat.reset();  // before the folder goes: socat removes its links when it ends
}

PymodbusServer::PymodbusServer(std::vector<std::string> argv)
    : m_process(Start(argv))
{
    // Importing pymodbus takes a moment, longer under load.
    std::string line = m_process->readLine(30000);
    if (line.rfind("READY", 0) != 0)
        throw std::runtime_error("pymodbus server did not start");
    // The text from the seventh character on is read as the port; a bare "READY" leaves the port
    // at 0.
    if (line.size() > 6)
        m_port = atoi(line.c_str() + 6);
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
