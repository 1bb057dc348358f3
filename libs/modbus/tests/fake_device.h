// A scripted Modbus device for byte-level tests: answers each request with the next scripted
// reply, over a loopback TCP connection or a pseudo-terminal, and records every request.
#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kvmodbus_test {

using Bytes = std::vector<uint8_t>;

enum class Transport { Tcp, Rtu };
const char *TransportName(Transport transport);
inline void PrintTo(Transport transport, std::ostream *os) { *os << TransportName(transport); }

struct Reply {
    enum class Kind { Pdu, Silence, Close };  // Close: TCP hangs up (a serial line cannot)
    Kind kind = Kind::Pdu;
    Bytes pdu;                // wrapped in an MBAP header (TCP) or slave + CRC (RTU)
    int transactionId = -1;   // TCP: -1 echoes the request's
    int protocolId = 0;       // TCP
    int unit = -1;            // -1 echoes the request's
    bool corruptCrc = false;  // RTU
    Bytes trailing;           // raw bytes sent right after the frame
    int cutAfter = -1;        // send only this many bytes of the frame, then stay silent
    int delayMs = 0;          // wait this long before answering (later requests queue up)

    static Reply Answer(Bytes pdu);
    static Reply Silent();
    static Reply Hangup();
};

// Frames a PDU the way the device sends it for a request whose transaction id / unit are
// given (the reply's overrides apply).
Bytes FrameReply(Transport transport, const Reply &reply, int requestTransaction, int requestUnit);

class FakeDevice {
public:
    static constexpr int kSlave = 17;

    explicit FakeDevice(Transport transport);
    ~FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    // A connected context (response time-out 1 s), owned by the device.
    modbus_t *context() const { return m_ctx; }
    Transport transport() const { return m_transport; }

    void script(std::vector<Reply> replies);
    std::vector<Bytes> requests();

private:
    void run();
    bool acceptConnection();
    bool readRequest(Bytes *request);
    bool readExactly(uint8_t *buffer, size_t count);
    void answer(const Bytes &request);

    Transport m_transport;
    modbus_t *m_ctx = nullptr;
    int m_listenFd = -1;   // TCP
    int m_peerFd = -1;     // the device's end: accepted socket or pty master
    int m_ptySlaveFd = -1; // held open so the master never sees a hang-up between opens
    std::string m_ptyPath;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<Reply> m_script;
    std::vector<Bytes> m_requests;
    std::thread m_thread;
};

}  // namespace kvmodbus_test
