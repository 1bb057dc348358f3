// A server built on the library, asked by an independent client (pymodbus) over TCP and over
// RTU through a pseudo-terminal pair: Read Device Identification gets the illegal function
// exception, and the next request on the same line is still framed and answered normally
// (libmodbus's own reception frames 0x2B without its three bytes and loses sync).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace kvmodbus_test
