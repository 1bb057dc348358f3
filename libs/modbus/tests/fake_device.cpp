/*
 * A scripted Modbus device that runs on its own thread, opposite a library context it creates and
 * connects itself. The constructor opens a loopback listening socket or a raw pseudo-terminal,
 * connects the context to it, then starts run(). run() reads one framed request at a time and
 * passes it to answer(). answer() records the request, takes the next scripted reply and writes it
 * framed for the transport. m_mutex guards the reply queue and the request log, because tests call
 * script() and requests() from their own thread. Each poll waits at most kPollMs, so the thread
 * sees m_stop within about that long.
 */
#include "fake_device.h"

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace kvmodbus_test {
namespace {

// The poll period bounds how long the thread takes to notice m_stop, and sets the back-off between
// failed reads.
constexpr int kPollMs = 20;

// Modbus CRC-16, starting from 0xFFFF with the reflected polynomial 0xA001, shifting out one bit
// at a time.
uint16_t Crc16(const uint8_t *data, size_t length)
{
    // Written out here rather than taken from the library so a CRC fault there shows up.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void WriteAll(int fd, const Bytes &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // On an error or a zero-length write the rest of the frame is dropped without notice; the
        // client then sees a cut frame or silence.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

const char *TransportName(Transport transport)
{
    return transport == Transport::Tcp ? "Tcp" : "Rtu";
}

Reply Reply::Answer(Bytes pdu)
{
    Reply r;
    r.pdu = std::move(pdu);
    return r;
}

Reply Reply::Silent()
{
    Reply r;
    r.kind = Kind::Silence;
    return r;
}

Reply Reply::Hangup()
{
    Reply r;
    r.kind = Kind::Close;
    return r;
}

Bytes FrameReply(Transport transport, const Reply &reply, int requestTransaction, int requestUnit)
{
    // A reply unit of -1 echoes the request's unit, so only an explicit override gives a
    // mismatched unit.
    const int unit = reply.unit >= 0 ? reply.unit : requestUnit;
    Bytes frame;
    if (transport == Transport::Tcp) {
        const int tid = reply.transactionId >= 0 ? reply.transactionId : requestTransaction;
        // The MBAP length counts the unit byte plus the PDU, so a 3-byte exception PDU gives
        // length 4.
        const size_t length = reply.pdu.size() + 1;
        frame = {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid),
                 static_cast<uint8_t>(reply.protocolId >> 8), static_cast<uint8_t>(reply.protocolId),
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                 static_cast<uint8_t>(unit)};
        frame.insert(frame.end(), reply.pdu.begin(), reply.pdu.end());
    } else {
        frame.push_back(static_cast<uint8_t>(unit));
        frame.insert(frame.end(), reply.pdu.begin(), reply.pdu.end());
        uint16_t crc = Crc16(frame.data(), frame.size());
        // XOR with 0x0101 flips one bit in each CRC byte, so the sent checksum never matches.
        if (reply.corruptCrc)
            crc ^= 0x0101;
        // Low byte first, as Modbus RTU sends its CRC.
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return frame;
}

FakeDevice::FakeDevice(Transport transport) : m_transport(transport)
{
    if (transport == Transport::Tcp) {
        m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the kernel picks a free one; getsockname reads it back for the
        // context.
        socklen_t len = sizeof(addr);
        if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            listen(m_listenFd, 4) != 0 ||
            getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error("fake device: cannot listen on loopback");
        m_ctx = modbus_new_tcp("127.0.0.1", ntohs(addr.sin_port));
    } else {
        char name[128] = {};
        termios raw{};
        // Raw mode, so the line discipline neither echoes nor translates the binary frames.
        cfmakeraw(&raw);
        // The master end becomes the device's fd; the library opens the slave by its path.
        if (openpty(&m_peerFd, &m_ptySlaveFd, name, &raw, nullptr) != 0)
            throw std::runtime_error("fake device: openpty failed");
        m_ptyPath = name;
        m_ctx = modbus_new_rtu(m_ptyPath.c_str(), 9600, 'N', 8, 1);
    }
    if (m_ctx == nullptr)
        throw std::runtime_error("fake device: no context");
    modbus_set_slave(m_ctx, kSlave);
    modbus_set_response_timeout(m_ctx, 1, 0);
    // For TCP this succeeds before accept(): the kernel completes the handshake on the listening
    // socket's backlog.
    if (modbus_connect(m_ctx) != 0)
        throw std::runtime_error("fake device: connect failed");
    // The thread starts last, so it sees every fd and the context already set.
    m_thread = std::thread([this] { run(); });
}

FakeDevice::~FakeDevice()
{
    // The thread is joined before any fd it polls is closed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    modbus_close(m_ctx);
    modbus_free(m_ctx);
    for (int fd : {m_listenFd, m_peerFd, m_ptySlaveFd})
        if (fd >= 0)
            close(fd);
}

void FakeDevice::script(std::vector<Reply> replies)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any replies not yet used instead of appending to them.
    m_script.assign(replies.begin(), replies.end());
}

std::vector<Bytes> FakeDevice::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool FakeDevice::acceptConnection()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) > 0) {
            m_peerFd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept returns false, which ends run() and with it the device.
            return m_peerFd >= 0;
        }
    }
    return false;
}

bool FakeDevice::readExactly(uint8_t *buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        if (m_stop)
            return false;
        pollfd p{m_peerFd, POLLIN, 0};
        // A poll that times out loops back to recheck m_stop instead of failing.
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        ssize_t n = read(m_peerFd, buffer + done, count - done);
        // Zero means the TCP client closed; together with errors it makes the read fail.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FakeDevice::readRequest(Bytes *request)
{
    if (m_transport == Transport::Tcp) {
        request->resize(6);
        if (!readExactly(request->data(), 6))
            return false;
        // The MBAP length counts the unit and PDU bytes that follow the 6-byte header; a device-id
        // request has length 5, so 11 bytes in all.
        size_t length = static_cast<size_t>((*request)[4] << 8 | (*request)[5]);
        if (length == 0 || length > 254)
            return false;
        request->resize(6 + length);
        return readExactly(request->data() + 6, length);
    }
    request->resize(2);
    if (!readExactly(request->data(), 2))
        return false;
    // slave, function, then 0x0E code object / address count, then the CRC
    size_t rest = (*request)[1] == 0x2B ? 5 : 6;
    request->resize(2 + rest);
    return readExactly(request->data() + 2, rest);
}

void FakeDevice::answer(const Bytes &request)
{
    // With an empty script every request stays unanswered.
    Reply reply = Reply::Silent();
    {
        // The lock covers only the queue and the log, so a delay or a write never blocks script()
        // or requests().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        if (!m_script.empty()) {
            reply = m_script.front();
            m_script.pop_front();
        }
    }
    if (reply.kind == Reply::Kind::Silence)
        return;
    if (reply.kind == Reply::Kind::Close) {
        // On RTU a Close reply only stays silent; on TCP run() accepts a fresh connection on its
        // next pass.
        if (m_transport == Transport::Tcp) {
            close(m_peerFd);
            m_peerFd = -1;
        }
        return;
    }
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    const bool tcp = m_transport == Transport::Tcp;
    // The TCP transaction id is bytes 0-1 and the unit is byte 6 of the request; on RTU the unit
    // is byte 0.
    Bytes frame = FrameReply(m_transport, reply, tcp ? (request[0] << 8 | request[1]) : 0,
                             tcp ? request[6] : request[0]);
    if (reply.cutAfter >= 0 && static_cast<size_t>(reply.cutAfter) < frame.size())
        frame.resize(static_cast<size_t>(reply.cutAfter));
    // Trailing bytes follow even a cut frame, right after its last sent byte.
    frame.insert(frame.end(), reply.trailing.begin(), reply.trailing.end());
    WriteAll(m_peerFd, frame);
}

void FakeDevice::run()
{
    while (!m_stop) {
        if (m_peerFd < 0 && !acceptConnection())
            return;
        Bytes request;
        if (readRequest(&request)) {
            answer(request);
        } else if (m_transport == Transport::Tcp && m_peerFd >= 0 && !m_stop) {
            close(m_peerFd);  // the client went away: wait for it to connect again
            m_peerFd = -1;
        } else if (!m_stop) {
            // Backs off for one poll period so a failing read does not spin.
            usleep(kPollMs * 1000);
        }
    }
}

}  // namespace kvmodbus_test
