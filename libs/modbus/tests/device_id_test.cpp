// modbus_read_device_id against a scripted device: the exact bytes of the request, the record
// built from valid answers, and -1 with the right errno (record untouched) for faulty ones.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <array>
#include <regex>
#include <string>

#include "device_id_pdu.h"
#include "fake_device.h"
#include "kvmodbus.h"

namespace kvmodbus_test {
namespace {

constexpr uint8_t kUntouched = 0x5A;

modbus_device_id_response_t UntouchedRecord()
{
    modbus_device_id_response_t record;
    memset(&record, kUntouched, sizeof(record));
    return record;
}

bool RecordUntouched(const modbus_device_id_response_t &record)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    for (size_t i = 0; i < sizeof(record); i++)
        if (bytes[i] != kUntouched)
            return false;
    return true;
}

const std::vector<DeviceObject> kThreeObjects = {
    {0x00, "ACME"}, {0x01, "P-1"}, {0x02, "v1.0"}};

struct Case {
    const char *name;
    Reply reply;
    int rc;            // expected result; -1: failure with `error`
    int error;
    uint8_t header[4]; // conformity, more follows, next object id, object count
    std::vector<uint8_t> objects;  // expected start of `objects`; the rest stays untouched
    bool tcp = true, rtu = true;   // transports the case applies to
};

Reply WithTransaction(Reply r, int tid) { r.transactionId = tid; return r; }
Reply WithProtocol(Reply r, int protocol) { r.protocolId = protocol; return r; }
Reply WithUnit(Reply r, int unit) { r.unit = unit; return r; }
Reply WithBadCrc(Reply r) { r.corruptCrc = true; return r; }
Reply CutAfter(Reply r, int bytes) { r.cutAfter = bytes; return r; }

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

Case Ok(const char *name, Reply reply, int rc, std::array<uint8_t, 4> header,
        std::vector<uint8_t> objects)
{
    return Case{name, std::move(reply), rc, 0, {header[0], header[1], header[2], header[3]},
                std::move(objects)};
}

Case Failure(const char *name, Reply reply, int error)
{
    return Case{name, std::move(reply), -1, error, {0, 0, 0, 0}, {}};
}

Case TcpOnly(Case c) { c.rtu = false; return c; }
Case RtuOnly(Case c) { c.tcp = false; return c; }

const Reply kValid = Reply::Answer(DeviceIdPdu(1, 0x81, 0x00, 0x00, kThreeObjects));

std::vector<Case> Cases()
{
    // 244 value bytes plus id and length fill the 246 bytes of `objects` exactly: the largest
    // answer either transport can carry (TCP 7 + 7 + 246 = 260, RTU 1 + 7 + 246 + 2 = 256).
    const DeviceObject fits{0x80, std::string(244, 'F')};
    const DeviceObject tooBig{0x80, std::string(245, 'F')};
    std::vector<DeviceObject> emptyObjects(124, DeviceObject{0x81, ""});  // 248 bytes
    return {
        Ok("ThreeObjects", kValid, 3, {0x81, 0, 0, 3}, PackedObjects(kThreeObjects)),
        Ok("NoObjects", Reply::Answer(DeviceIdPdu(2, 0x82, 0xFF, 0x05, {})), 0, {0x82, 0xFF, 0x05, 0}, {}),
        Ok("MoreFollows", Reply::Answer(DeviceIdPdu(3, 0x83, 0xFF, 0x81, {{0x80, "serial"}})), 1, {0x83, 0xFF, 0x81, 1}, PackedObjects({{0x80, "serial"}})),
        Ok("EmptyObjectValue", Reply::Answer(DeviceIdPdu(4, 0x01, 0, 0, {{0x05, ""}})), 1, {0x01, 0, 0, 1}, {0x05, 0x00}),
        Ok("ObjectsFillFrame", Reply::Answer(DeviceIdPdu(3, 0x83, 0, 0, {fits})), 1, {0x83, 0, 0, 1}, PackedObjects({fits})),
        Failure("ObjectOverrunsFrame", Reply::Answer(DeviceIdPdu(3, 0x83, 0, 0, {tooBig})), EMBBADDATA),
        Failure("ManyObjectsOverrunFrame", Reply::Answer(DeviceIdPdu(3, 0x83, 0, 0, emptyObjects)), EMBBADDATA),
        Failure("ExceptionWithMei", Reply::Answer({0xAB, 0x0E, 0x02}), EMBXILADD),
        Failure("ExceptionPlain", Reply::Answer({0xAB, 0x01}), EMBXILFUN),
        Failure("ExceptionGatewayTarget", Reply::Answer({0xAB, 0x0B}), EMBXGTAR),
        Failure("ExceptionCodeUnknown", Reply::Answer({0xAB, 0x0E, 0x0C}), EMBBADEXC),
        Failure("ExceptionOfOtherFunction", Reply::Answer({0x83, 0x02}), EMBBADEXC),
        Failure("OtherFunction", Reply::Answer({0x03, 0x00}), EMBBADDATA),
        Failure("OtherMeiType", Reply::Answer({0x2B, 0x0D}), EMBBADDATA),
        Failure("OtherUnit", WithUnit(kValid, 0x33), EMBBADSLAVE),
        Failure("Silence", Reply::Silent(), ETIMEDOUT),
        Failure("CutInsideObjects", CutAfter(kValid, 14), ETIMEDOUT),
        // Taken for a late answer to an earlier request: dropped, and no other answer comes.
        TcpOnly(Failure("WrongTransactionIdDropped", WithTransaction(kValid, 0x1234), ETIMEDOUT)),
        TcpOnly(Failure("WrongProtocolId", WithProtocol(kValid, 1), EMBBADDATA)),
        TcpOnly(Failure("ConnectionClosed", Reply::Hangup(), ECONNRESET)),
        RtuOnly(Failure("BadCrc", WithBadCrc(kValid), EMBBADCRC)),
    };
}

using Param = std::tuple<Transport, Case>;

std::vector<Param> Params()
{
    std::vector<Param> params;
    for (Transport transport : {Transport::Tcp, Transport::Rtu})
        for (const Case &c : Cases())
            if (transport == Transport::Tcp ? c.tcp : c.rtu)
                params.emplace_back(transport, c);
    return params;
}

class ModbusDeviceIdAnswer : public ::testing::TestWithParam<Param> {};

TEST_P(ModbusDeviceIdAnswer, GivesRecordOrError)
{
    const Transport transport = std::get<0>(GetParam());
    const Case &c = std::get<1>(GetParam());
    FakeDevice device(transport);
    modbus_set_response_timeout(device.context(), 0, 300000);
    modbus_set_byte_timeout(device.context(), 0, 200000);
    device.script({c.reply});
    modbus_device_id_response_t record = UntouchedRecord();
    errno = 0;
    int rc = modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record);

    ASSERT_EQ(rc, c.rc) << modbus_strerror(errno);
    if (c.rc < 0) {
        EXPECT_EQ(errno, c.error) << modbus_strerror(errno);
        EXPECT_TRUE(RecordUntouched(record));
        return;
    }
    EXPECT_EQ(record.conformity_level, c.header[0]);
    EXPECT_EQ(record.more_follows, c.header[1]);
    EXPECT_EQ(record.next_object_id, c.header[2]);
    EXPECT_EQ(record.object_count, c.header[3]);
    std::vector<uint8_t> expected = c.objects;
    expected.resize(MODBUS_DEVICE_ID_OBJECTS_LENGTH, kUntouched);
    EXPECT_EQ(std::vector<uint8_t>(record.objects, record.objects + sizeof(record.objects)),
              expected);
}

std::string CaseName(const ::testing::TestParamInfo<Param> &info)
{
    return std::string(TransportName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(ByteLevel, ModbusDeviceIdAnswer,
                         ::testing::ValuesIn(Params()), CaseName);

class ModbusDeviceIdRequest : public ::testing::TestWithParam<Transport> {};

// The request carries 0x2B 0x0E code and the object id's low byte, behind an MBAP header with
// a rising transaction id and length 5 (TCP) or the slave address and a CRC (RTU). Invalid
// codes go nowhere: the first request the device sees is the valid one.
TEST_P(ModbusDeviceIdRequest, InvalidCodesSendNothingAndValidRequestIsExact)
{
    FakeDevice device(GetParam());
    modbus_device_id_response_t record = UntouchedRecord();
    for (int code : {0, 5, -1}) {
        errno = 0;
        EXPECT_EQ(modbus_read_device_id(device.context(),
                                        static_cast<modbus_read_device_id_code>(code), 0, &record),
                  -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(modbus_read_device_id(nullptr, MODBUS_READ_DEVICE_ID_BASIC, 0, &record), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(RecordUntouched(record));

    device.script({kValid});
    device.script({kValid, kValid});
    ASSERT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_EXTENDED, 0x1A5, &record), 3);
    ASSERT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_EXTENDED, 0x1A5, &record), 3);
    std::vector<Bytes> requests = device.requests();
    ASSERT_EQ(requests.size(), 2u);
    if (GetParam() == Transport::Rtu) {
        EXPECT_EQ(requests[0], (Bytes{0x11, 0x2B, 0x0E, 0x03, 0xA5, 0x70, 0xAF}));
        EXPECT_EQ(requests[1], requests[0]);
        return;
    }
    for (const Bytes &request : requests) {
        ASSERT_EQ(request.size(), 11u);
        EXPECT_EQ(Bytes(request.begin() + 2, request.end()),
                  (Bytes{0x00, 0x00, 0x00, 0x05, 0x11, 0x2B, 0x0E, 0x03, 0xA5}));
    }
    const int first = requests[0][0] << 8 | requests[0][1];
    const int second = requests[1][0] << 8 | requests[1][1];
    EXPECT_EQ(second, (first + 1) & 0xFFFF);
}

// A device that answers after the time-out: its late answer must not be taken as the answer to
// the next request (which would shift every later answer by one); it is dropped and the next
// request gets its own objects.
TEST(ModbusDeviceIdTransaction, LateAnswerIsNotTakenForTheNextOne)
{
    FakeDevice device(Transport::Tcp);
    // The first answer comes 300 ms after the first read gave up, inside the second's wait.
    modbus_set_response_timeout(device.context(), 0, 500000);
    Reply late = Reply::Answer(DeviceIdPdu(1, 0x81, 0, 0, {{0, "first"}}));
    late.delayMs = 800;
    device.script({late, Reply::Answer(DeviceIdPdu(1, 0x81, 0, 0, {{0, "second"}})),
                   Reply::Answer(DeviceIdPdu(1, 0x81, 0, 0, {{0, "third"}}))});
    modbus_device_id_response_t record = UntouchedRecord();
    EXPECT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    for (const char *expected : {"second", "third"}) {
        ASSERT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.objects) + 2, record.objects[1]), expected);
    }
}

// With protocol recovery a bad answer's leftovers are flushed, so the next request reads its
// own answer; without it the next request over RTU picks up the stale frame (over TCP the
// stale frame's transaction id gives it away and it is dropped). Shows the context's setting
// is the one applied.
TEST_P(ModbusDeviceIdRequest, ProtocolRecoveryFlushesLeftovers)
{
    struct Mode { modbus_error_recovery_mode mode; const char *nextValue; };
    const char *withoutRecovery = GetParam() == Transport::Tcp ? "new" : "old";
    for (Mode m : {Mode{MODBUS_ERROR_RECOVERY_PROTOCOL, "new"}, Mode{MODBUS_ERROR_RECOVERY_NONE, withoutRecovery}}) {
        SCOPED_TRACE(m.nextValue);
        FakeDevice device(GetParam());
        modbus_set_response_timeout(device.context(), 0, 200000);
        modbus_set_error_recovery(device.context(), m.mode);
        Reply bad = WithUnit(Reply::Answer(DeviceIdPdu(1, 0x81, 0, 0, {{0, "bad"}})), 0x33);
        bad.trailing = FrameReply(GetParam(), Reply::Answer(DeviceIdPdu(1, 0x81, 0, 0, {{0, "old"}})),
                                  0, FakeDevice::kSlave);
        device.script({bad, Reply::Answer(DeviceIdPdu(1, 0x81, 0, 0, {{0, "new"}}))});

        modbus_device_id_response_t record = UntouchedRecord();
        EXPECT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record), -1);
        EXPECT_EQ(errno, EMBBADSLAVE);
        ASSERT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.objects) + 2, 3), m.nextValue);
    }
}

// Debug output (the request as sent, the answer, the error) goes to stderr, and only when the
// context's debug flag is set; nothing goes to stdout.
TEST_P(ModbusDeviceIdRequest, DebugOutputFollowsDebugFlag)
{
    // TCP: any transaction id, protocol 0, length 5, unit 17; RTU: slave 17 and the CRC.
    const std::regex request(GetParam() == Transport::Tcp
                                 ? R"(^\[[0-9A-F]{2}\]\[[0-9A-F]{2}\]\[00\]\[00\]\[00\]\[05\]\[11\]\[2B\]\[0E\]\[01\]\[00\]\n)"
                                 : R"(^\[11\]\[2B\]\[0E\]\[01\]\[00\]\[[0-9A-F]{2}\]\[[0-9A-F]{2}\]\n)");
    for (int debug : {0, 1}) {
        FakeDevice device(GetParam());
        modbus_set_debug(device.context(), debug);
        device.script({Reply::Answer({0xAB, 0x0E, 0x02})});
        modbus_device_id_response_t record = UntouchedRecord();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int rc = modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record);
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(out, "");
        if (debug) {
            EXPECT_TRUE(std::regex_search(err, request)) << err;
            EXPECT_NE(err.find("ERROR Illegal data address"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ModbusDeviceIdRequest,
                         ::testing::Values(Transport::Tcp, Transport::Rtu),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                             return std::string(TransportName(info.param));
                         });

// With link recovery a closed connection is connected again, so the next request works.
TEST(ModbusDeviceIdLinkRecovery, ReconnectsAfterPeerClosed)
{
    for (bool recover : {true, false}) {
        SCOPED_TRACE(recover ? "link recovery" : "no recovery");
        FakeDevice device(Transport::Tcp);
        modbus_set_response_timeout(device.context(), 0, 300000);
        modbus_set_error_recovery(device.context(),
                                  recover ? MODBUS_ERROR_RECOVERY_LINK : MODBUS_ERROR_RECOVERY_NONE);
        device.script({Reply::Hangup(), kValid});
        modbus_device_id_response_t record = UntouchedRecord();
        EXPECT_EQ(modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record), -1);
        EXPECT_EQ(errno, ECONNRESET);
        int rc = modbus_read_device_id(device.context(), MODBUS_READ_DEVICE_ID_BASIC, 0, &record);
        EXPECT_EQ(rc, recover ? 3 : -1);
    }
}

}  // namespace
}  // namespace kvmodbus_test
