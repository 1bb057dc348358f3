// The library against an independent Modbus server (pymodbus) over TCP and over RTU through a
// pseudo-terminal pair: register texts and device identification come back exactly as the
// server holds them.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include "fake_device.h"
#include "kvmodbus.h"
#include "peer_process.h"

namespace kvmodbus_test {
namespace {

using ObjectMap = std::map<int, std::string>;

// What the server holds. pymodbus answers stream reads with objects 0-2 (basic), 0-6
// (regular) and 0-6 plus 0x80-0xFF (extended), skipping empty ones; the private objects are
// long enough that the extended read needs a second request (more follows).
const std::string kHoldingText = "Kavori pump station 7";
const std::string kInputText = "Flow 12.5 m3/h";
const ObjectMap kIdentity = {
    {0x00, "Kavori Test Vendor"}, {0x01, "KV-PUMP-7"}, {0x02, "2.4"},
    {0x03, "http://127.0.0.1/pump"}, {0x04, "Pump controller"}, {0x05, "PC-7"},
    {0x06, "station-app"}, {0x80, "serial 0042"}, {0x81, "firmware 2026-11"},
    {0x82, std::string(60, 'a')}, {0x83, std::string(60, 'b')}, {0x84, std::string(60, 'c')},
};

ObjectMap Select(std::initializer_list<int> ids)
{
    ObjectMap selected;
    for (int id : ids)
        selected[id] = kIdentity.at(id);
    return selected;
}

// Registers holding the text two bytes each, high byte first, the last one padded with 0.
std::string RegistersJson(const std::string &text)
{
    std::string json = "[";
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned hi = static_cast<unsigned char>(text[i]);
        unsigned lo = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        json += (i ? "," : "") + std::to_string(hi << 8 | lo);
    }
    return json + ",0,0]";
}

std::string ConfigJson()
{
    std::string identity;
    for (const auto &object : kIdentity)
        identity += (identity.empty() ? "\"" : ",\"") + std::to_string(object.first) + "\":\"" +
                    object.second + "\"";
    return "{\"holding\":" + RegistersJson(kHoldingText) + ",\"input\":" +
           RegistersJson(kInputText) + ",\"identity\":{" + identity + "}}";
}

// The objects of one record, checked to lie inside `objects`.
ObjectMap ParseObjects(const modbus_device_id_response_t &record)
{
    ObjectMap objects;
    size_t offset = 0;
    for (int i = 0; i < record.object_count; i++) {
        EXPECT_LE(offset + 2, sizeof(record.objects));
        if (offset + 2 > sizeof(record.objects))
            break;
        size_t length = record.objects[offset + 1];
        EXPECT_LE(offset + 2 + length, sizeof(record.objects));
        if (offset + 2 + length > sizeof(record.objects))
            break;
        objects[record.objects[offset]] =
            std::string(reinterpret_cast<const char *>(record.objects) + offset + 2, length);
        offset += 2 + length;
    }
    return objects;
}

// A stream read from object 0, following "more follows" until the device has sent everything.
ObjectMap ReadStream(modbus_t *ctx, modbus_read_device_id_code code, int *requests)
{
    ObjectMap all;
    int objectId = 0;
    *requests = 0;
    for (int round = 0; round < 8; round++) {
        modbus_device_id_response_t record{};
        int rc = modbus_read_device_id(ctx, code, objectId, &record);
        ++*requests;
        EXPECT_EQ(rc, record.object_count) << modbus_strerror(errno);
        if (rc < 0)
            break;
        EXPECT_EQ(record.conformity_level, 0x83);  // pymodbus always claims full conformity
        ObjectMap part = ParseObjects(record);
        all.insert(part.begin(), part.end());
        if (record.more_follows != 0xFF)
            break;
        objectId = record.next_object_id;
    }
    return all;
}

// A server with its client context; the server (and socat for RTU) stop with it.
class Peer {
public:
    explicit Peer(Transport transport)
    {
        if (transport == Transport::Tcp) {
            m_server = std::make_unique<PymodbusServer>(PymodbusServer::Tcp(ConfigJson()));
            m_ctx = modbus_new_tcp("127.0.0.1", m_server->port());
        } else {
            m_pty = std::make_unique<PtyPair>();
            m_server = std::make_unique<PymodbusServer>(
                PymodbusServer::Rtu(m_pty->serverPath(), ConfigJson()));
            m_ctx = modbus_new_rtu(m_pty->clientPath().c_str(), 9600, 'N', 8, 1);
        }
        modbus_set_slave(m_ctx, 1);
        modbus_set_response_timeout(m_ctx, 3, 0);
        m_connected = modbus_connect(m_ctx) == 0;
    }
    ~Peer()
    {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    modbus_t *ctx() const { return m_ctx; }
    bool connected() const { return m_connected; }

private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<PymodbusServer> m_server;
    modbus_t *m_ctx = nullptr;
    bool m_connected = false;
};

class ModbusPymodbus : public ::testing::TestWithParam<Transport> {};

TEST_P(ModbusPymodbus, RegisterTextsComeBackExactly)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.connected());
    struct Read {
        const char *name;
        int (*read)(modbus_t *, int, int, char *);
        const std::string &text;
        int addr, nb;
    };
    const Read reads[] = {
        {"holding", modbus_read_registers_as_string, kHoldingText, 0, 11},
        {"input", modbus_read_input_registers_as_string, kInputText, 0, 7},
        {"holding middle", modbus_read_registers_as_string, kHoldingText, 2, 3},
        {"holding with padding", modbus_read_registers_as_string, kHoldingText, 10, 2},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.name);
        std::vector<char> dest(2 * r.nb + 1, 'x');
        ASSERT_EQ(r.read(peer.ctx(), r.addr, r.nb, dest.data()), r.nb) << modbus_strerror(errno);
        std::string expected = r.text + std::string(4, '\0');  // padded as the registers hold it
        expected = expected.substr(2 * r.addr, 2 * r.nb) + '\0';
        EXPECT_EQ(std::string(dest.begin(), dest.end()), expected);
    }

    // Registers the server does not have: its exception comes back, the destination stays.
    char dest[8] = "unused";
    EXPECT_EQ(modbus_read_registers_as_string(peer.ctx(), 200, 2, dest), -1);
    EXPECT_EQ(errno, EMBXILADD) << modbus_strerror(errno);
    EXPECT_STREQ(dest, "unused");
}

TEST_P(ModbusPymodbus, DeviceIdentificationComesBackExactly)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.connected());
    int requests = 0;
    EXPECT_EQ(ReadStream(peer.ctx(), MODBUS_READ_DEVICE_ID_BASIC, &requests), Select({0, 1, 2}));
    EXPECT_EQ(ReadStream(peer.ctx(), MODBUS_READ_DEVICE_ID_REGULAR, &requests),
              Select({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ReadStream(peer.ctx(), MODBUS_READ_DEVICE_ID_EXTENDED, &requests), kIdentity);
    EXPECT_EQ(requests, 2) << "the extended objects do not fit one answer";

    modbus_device_id_response_t record{};
    ASSERT_EQ(modbus_read_device_id(peer.ctx(), MODBUS_READ_DEVICE_ID_SPECIFIC, 0x81, &record), 1)
        << modbus_strerror(errno);
    EXPECT_EQ(ParseObjects(record), Select({0x81}));
    EXPECT_EQ(record.more_follows, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, ModbusPymodbus, ::testing::Values(Transport::Tcp, Transport::Rtu),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                             return std::string(TransportName(info.param));
                         });

// The same device answers the same request with the same record over either transport.
TEST(ModbusPymodbusBothTransports, GiveTheSameRecord)
{
    modbus_device_id_response_t records[2];
    int index = 0;
    for (Transport transport : {Transport::Tcp, Transport::Rtu}) {
        SCOPED_TRACE(TransportName(transport));
        Peer peer(transport);
        ASSERT_TRUE(peer.connected());
        memset(&records[index], 0, sizeof(records[index]));
        int rc = modbus_read_device_id(peer.ctx(), MODBUS_READ_DEVICE_ID_EXTENDED, 0, &records[index]);
        EXPECT_GT(rc, 0) << modbus_strerror(errno);
        EXPECT_EQ(records[index].more_follows, 0xFF);
        index++;
    }
    EXPECT_EQ(memcmp(&records[0], &records[1], sizeof(records[0])), 0);
}

}  // namespace
}  // namespace kvmodbus_test
