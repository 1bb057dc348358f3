// A server built on the library, asked by an independent client (pymodbus) over TCP and over
// RTU through a pseudo-terminal pair: Read Device Identification gets the illegal function
// exception, and the next request on the same line is still framed and answered normally
// (libmodbus's own reception frames 0x2B without its three bytes and loses sync).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_id_pdu.h"
#include "fake_device.h"
#include "kvmodbus.h"
#include "peer_process.h"

namespace kvmodbus_test {
namespace {

constexpr uint16_t kRegisters[] = {0x1234, 0xBEEF};

std::string ClientScript() { return std::string(KVMODBUS_TEST_DIR) + "/pymodbus_client.py"; }

// Serves requests on a connected context until a register read was answered or reception
// failed; returns the function codes of the requests it received (0x2B included).
std::vector<int> Serve(modbus_t *ctx)
{
    modbus_mapping_t *mapping = modbus_mapping_new(0, 0, 4, 0);
    mapping->tab_registers[0] = kRegisters[0];
    mapping->tab_registers[1] = kRegisters[1];
    const int header = modbus_get_header_length(ctx);
    std::vector<int> functions;
    uint8_t req[MODBUS_MAX_ADU_LENGTH];
    for (int i = 0; i < 8; i++) {
        int rc = kvmodbus_receive(ctx, req);
        if (rc < 0)
            break;
        functions.push_back(req[header]);
        if (rc > 0) {
            modbus_reply(ctx, req, rc, mapping);
            if (req[header] == 0x03)
                break;
        }
    }
    modbus_mapping_free(mapping);
    return functions;
}

struct ClientLines {
    std::string deviceId, registers;
};

ClientLines RunClient(const std::vector<std::string> &argv)
{
    ChildProcess client(argv);
    ClientLines lines;
    lines.deviceId = client.readLine(30000);  // importing pymodbus takes a while under load
    lines.registers = client.readLine(10000);
    return lines;
}

void ExpectExceptionThenRegisters(const ClientLines &lines, const std::vector<int> &functions)
{
    EXPECT_EQ(lines.deviceId, "DEVICE_ID EXCEPTION 0xAB 1");
    EXPECT_EQ(lines.registers, "REGISTERS 4660 48879");
    EXPECT_EQ(functions, (std::vector<int>{0x2B, 0x03}));
}

TEST(ModbusServerReceive, TcpAnswersDeviceIdWithIllegalFunctionAndStaysInSync)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
    ASSERT_NE(ctx, nullptr);
    modbus_set_indication_timeout(ctx, 10, 0);  // the server thread never waits unbounded
    int listenFd = modbus_tcp_listen(ctx, 1);
    ASSERT_GE(listenFd, 0) << modbus_strerror(errno);
    sockaddr_in bound{};
    socklen_t size = sizeof(bound);
    ASSERT_EQ(getsockname(listenFd, reinterpret_cast<sockaddr *>(&bound), &size), 0);

    std::vector<int> functions;
    std::thread server([&] {
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, 30000) == 1 && modbus_tcp_accept(ctx, &listenFd) >= 0)
            functions = Serve(ctx);
        modbus_close(ctx);
    });
    ClientLines lines = RunClient({"/usr/bin/python3", ClientScript(), "tcp", std::to_string(ntohs(bound.sin_port))});
    server.join();
    close(listenFd);
    modbus_free(ctx);
    ExpectExceptionThenRegisters(lines, functions);
}

TEST(ModbusServerReceive, RtuAnswersDeviceIdWithIllegalFunctionAndStaysInSync)
{
    PtyPair pair;
    modbus_t *ctx = modbus_new_rtu(pair.serverPath().c_str(), 19200, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, FakeDevice::kSlave);
    modbus_set_indication_timeout(ctx, 30, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);

    std::vector<int> functions;
    std::thread server([&] { functions = Serve(ctx); });
    ClientLines lines = RunClient({"/usr/bin/python3", ClientScript(), "rtu", pair.clientPath()});
    server.join();
    modbus_close(ctx);
    modbus_free(ctx);
    ExpectExceptionThenRegisters(lines, functions);
}

// What an RTU server's reception makes of bytes that arrive together: the result of the first
// call, and of the last call when the server calls again while it gets 0 (at most three calls).
struct RtuReception {
    int first, firstErrno, last, lastErrno, function;
};

using Receive = int (*)(modbus_t *, uint8_t *);

RtuReception ReceiveFrom(Receive receive, const Bytes &bytes)
{
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, name, &raw, nullptr) != 0)
        return {-2, errno, -2, 0, 0};
    modbus_t *ctx = modbus_new_rtu(name, 9600, 'N', 8, 1);
    modbus_set_slave(ctx, FakeDevice::kSlave);
    modbus_set_indication_timeout(ctx, 1, 0);
    modbus_set_response_timeout(ctx, 0, 300000);
    // With protocol recovery a failed reception flushes the line: what follows is lost.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_PROTOCOL);
    RtuReception r{-2, 0, -2, 0, 0};
    if (modbus_connect(ctx) == 0 &&
        write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        uint8_t req[MODBUS_MAX_ADU_LENGTH] = {};
        for (int call = 0; call < 3 && (call == 0 || r.last == 0); call++) {
            errno = 0;
            r.last = receive(ctx, req);
            r.lastErrno = r.last < 0 ? errno : 0;
            if (call == 0) {
                r.first = r.last;
                r.firstErrno = r.lastErrno;
            }
        }
        r.function = r.last > 0 ? req[1] : 0;
        modbus_close(ctx);
    }
    modbus_free(ctx);
    close(master);
    close(slave);
    return r;
}

Bytes RtuFrame(int unit, Bytes pdu, bool corruptCrc = false)
{
    Reply reply = Reply::Answer(std::move(pdu));
    reply.unit = unit;
    reply.corruptCrc = corruptCrc;
    return FrameReply(Transport::Rtu, reply, 0, unit);
}

Bytes Joined(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A shared line as an RTU server sees it, read by libmodbus's own reception and by
// kvmodbus_receive: a request for another slave is ignored before its CRC is looked at, so a
// damaged one neither fails the call nor flushes the line; the answer that slave gives is
// dropped too (libmodbus in its next call, kvmodbus_receive in the same one), and the request
// for this server behind them arrives intact. A damaged frame for this slave (or a broadcast)
// is a CRC error, and the recovery flush loses what follows.
TEST(ModbusServerReceive, RtuFramesForOtherSlavesAreIgnoredAsLibmodbusIgnoresThem)
{
    const Bytes readRegister = {0x03, 0x00, 0x00, 0x00, 0x01};
    const Bytes ours = RtuFrame(FakeDevice::kSlave, readRegister);
    const int length = static_cast<int>(ours.size());
    const Bytes answer = RtuFrame(5, {0x03, 0x02, 0x12, 0x34});
    struct Case {
        const char *name;
        Bytes line;
        RtuReception expected;
        bool libmodbusToo;  // libmodbus 3.1.6 frames no Read Device Identification
    } cases[] = {
        {"other slave", Joined({RtuFrame(5, readRegister), answer, ours}), {0, 0, length, 0, 0x03}, true},
        {"other slave, damaged CRC", Joined({RtuFrame(5, readRegister, true), answer, ours}), {0, 0, length, 0, 0x03},
         true},
        {"other slave, its exception", Joined({RtuFrame(5, readRegister), RtuFrame(5, {0x83, 0x02}), ours}),
         {0, 0, length, 0, 0x03}, true},
        {"other slave, device identification",
         Joined({RtuFrame(5, {0x2B, 0x0E, 0x01, 0x00}), RtuFrame(5, DeviceIdPdu(1, 0x81, 0, 0, {{0, "Vendor"}})), ours}),
         {0, 0, length, 0, 0x03}, false},
        {"this slave, damaged CRC", Joined({RtuFrame(FakeDevice::kSlave, readRegister, true), ours}),
         {-1, EMBBADCRC, -1, EMBBADCRC, 0}, true},
        {"broadcast, damaged CRC", Joined({RtuFrame(0, {0x06, 0x00, 0x01, 0x00, 0x02}, true), ours}),
         {-1, EMBBADCRC, -1, EMBBADCRC, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (Receive receive : {modbus_receive, kvmodbus_receive}) {
            if (receive == modbus_receive && !c.libmodbusToo)
                continue;
            SCOPED_TRACE(receive == modbus_receive ? "libmodbus" : "kvmodbus");
            RtuReception got = ReceiveFrom(receive, c.line);
            EXPECT_EQ(got.first, c.expected.first);
            EXPECT_EQ(got.firstErrno, c.expected.firstErrno);
            EXPECT_EQ(got.last, c.expected.last);
            EXPECT_EQ(got.lastErrno, c.expected.lastErrno);
            EXPECT_EQ(got.function, c.expected.function);
        }
    }
}

}  // namespace
}  // namespace kvmodbus_test
