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

constexpr int kPollMs = 20;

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
    const int unit = reply.unit >= 0 ? reply.unit : requestUnit;
    Bytes frame;
    if (transport == Transport::Tcp) {
        const int tid = reply.transactionId >= 0 ? reply.transactionId : requestTransaction;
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
        if (reply.corruptCrc)
            crc ^= 0x0101;
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return frame;
}

FakeDevice::FakeDevice(Transport transport) : transport_(transport)
{
    if (transport == Transport::Tcp) {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            listen(listenFd_, 4) != 0 ||
            getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error("fake device: cannot listen on loopback");
        ctx_ = modbus_new_tcp("127.0.0.1", ntohs(addr.sin_port));
    } else {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&peerFd_, &ptySlaveFd_, name, &raw, nullptr) != 0)
            throw std::runtime_error("fake device: openpty failed");
        ptyPath_ = name;
        ctx_ = modbus_new_rtu(ptyPath_.c_str(), 9600, 'N', 8, 1);
    }
    if (ctx_ == nullptr)
        throw std::runtime_error("fake device: no context");
    modbus_set_slave(ctx_, kSlave);
    modbus_set_response_timeout(ctx_, 1, 0);
    if (modbus_connect(ctx_) != 0)
        throw std::runtime_error("fake device: connect failed");
    thread_ = std::thread([this] { run(); });
}

FakeDevice::~FakeDevice()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    modbus_close(ctx_);
    modbus_free(ctx_);
    for (int fd : {listenFd_, peerFd_, ptySlaveFd_})
        if (fd >= 0)
            close(fd);
}

void FakeDevice::script(std::vector<Reply> replies)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(replies.begin(), replies.end());
}

std::vector<Bytes> FakeDevice::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool FakeDevice::acceptConnection()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) > 0) {
            peerFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            return peerFd_ >= 0;
        }
    }
    return false;
}

bool FakeDevice::readExactly(uint8_t *buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        if (stop_)
            return false;
        pollfd p{peerFd_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        ssize_t n = read(peerFd_, buffer + done, count - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FakeDevice::readRequest(Bytes *request)
{
    if (transport_ == Transport::Tcp) {
        request->resize(6);
        if (!readExactly(request->data(), 6))
            return false;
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
    Reply reply = Reply::Silent();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (!script_.empty()) {
            reply = script_.front();
            script_.pop_front();
        }
    }
    if (reply.kind == Reply::Kind::Silence)
        return;
    if (reply.kind == Reply::Kind::Close) {
        if (transport_ == Transport::Tcp) {
            close(peerFd_);
            peerFd_ = -1;
        }
        return;
    }
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    const bool tcp = transport_ == Transport::Tcp;
    Bytes frame = FrameReply(transport_, reply, tcp ? (request[0] << 8 | request[1]) : 0,
                             tcp ? request[6] : request[0]);
    if (reply.cutAfter >= 0 && static_cast<size_t>(reply.cutAfter) < frame.size())
        frame.resize(static_cast<size_t>(reply.cutAfter));
    frame.insert(frame.end(), reply.trailing.begin(), reply.trailing.end());
    WriteAll(peerFd_, frame);
}

void FakeDevice::run()
{
    while (!stop_) {
        if (peerFd_ < 0 && !acceptConnection())
            return;
        Bytes request;
        if (readRequest(&request)) {
            answer(request);
        } else if (transport_ == Transport::Tcp && peerFd_ >= 0 && !stop_) {
            close(peerFd_);  // the client went away: wait for it to connect again
            peerFd_ = -1;
        } else if (!stop_) {
            usleep(kPollMs * 1000);
        }
    }
}

}  // namespace kvmodbus_test
