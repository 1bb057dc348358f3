// Register reads as text against a scripted device, for holding and input registers.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include "fake_device.h"
#include "kvmodbus.h"

namespace kvmodbus_test {
namespace {

using TextRead = int (*)(modbus_t *, int, int, char *);

// One parametrised read: its name for test output, the function code the request must carry and
// the answer echoes, and the library call under test.
struct Function {
    const char *name;
    uint8_t code;
    TextRead read;
};

// gtest prints a parameter through this overload, so failure messages show the function's name
// instead of the struct's raw bytes.
void PrintTo(const Function &f, std::ostream *os) { *os << f.name; }

const Function kFunctions[] = {
    {"Holding", 0x03, modbus_read_registers_as_string},
    {"Input", 0x04, modbus_read_input_registers_as_string},
};

using Param = std::tuple<Transport, Function>;

class ModbusRegisterText : public ::testing::TestWithParam<Param> {
protected:
    Transport transport() const { return std::get<0>(GetParam()); }
    const Function &function() const { return std::get<1>(GetParam()); }

    // function, byte count, data
    Bytes answer(const Bytes &data) const
    {
        // The byte count is cast to one byte; the largest answer here holds 250 data bytes, which
        // still fits.
        Bytes pdu = {function().code, static_cast<uint8_t>(data.size())};
        pdu.insert(pdu.end(), data.begin(), data.end());
        return pdu;
    }
};

// 0x4142 0x4300 reads as "ABC": each register high byte first, then the terminating zero.
TEST_P(ModbusRegisterText, BytesComeInReceivedOrder)
{
    FakeDevice device(transport());
    device.script({Reply::Answer(answer({0x41, 0x42, 0x43, 0x00}))});
    // The eight bytes start as 'x', so the check below shows exactly what the read wrote: four
    // data bytes and one terminating zero, while index 5 keeps its 'x'.
    char dest[8];
    memset(dest, 'x', sizeof(dest));
    ASSERT_EQ(function().read(device.context(), 7, 2, dest), 2) << modbus_strerror(errno);
    EXPECT_EQ(Bytes(dest, dest + 6), (Bytes{0x41, 0x42, 0x43, 0x00, 0x00, 'x'}));
    EXPECT_STREQ(dest, "ABC");
    ASSERT_EQ(device.requests().size(), 1u);
    const Bytes request = device.requests()[0];
    // The PDU begins after the 7-byte MBAP header on TCP and after the unit address byte on RTU.
    // The expected bytes are the function code, start address 7 (0x00 0x07) and count 2 (0x00
    // 0x02).
    const size_t pdu = transport() == Transport::Tcp ? 7 : 1;
    EXPECT_EQ(Bytes(request.begin() + pdu, request.begin() + pdu + 5),
              (Bytes{function().code, 0x00, 0x07, 0x00, 0x02}));
}

// The largest read: 125 registers, 250 bytes kept as they came (zero bytes and spaces too).
TEST_P(ModbusRegisterText, MaximumReadKeepsEveryByte)
{
    FakeDevice device(transport());
    Bytes data(250);
    // Every ten bytes begin with a zero byte and a space, so any trimming or stopping at a zero
    // would show. For example, i = 12 gives 'a' + 12, which is 'm'.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = i % 10 == 0 ? 0x00 : i % 10 == 1 ? ' ' : static_cast<uint8_t>('a' + i % 26);
    device.script({Reply::Answer(answer(data))});
    // 251 places hold the 250 data bytes plus the zero the read appends; pushing 0 onto data
    // builds the same expected layout.
    std::vector<char> dest(251, 'x');
    ASSERT_EQ(function().read(device.context(), 0, 125, dest.data()), 125) << modbus_strerror(errno);
    data.push_back(0);
    EXPECT_EQ(Bytes(dest.begin(), dest.end()), data);
}

// 126 registers are refused before anything is sent, with the same debug text for both reads;
// so are arguments that leave nowhere to write.
TEST_P(ModbusRegisterText, TooManyRegistersSendNothing)
{
    FakeDevice device(transport());
    char dest[300];
    memset(dest, 'x', sizeof(dest));
    // Both debug settings fail with EMBMDATA and leave dest untouched; only the run with debug on
    // prints the message.
    for (int debug : {0, 1}) {
        modbus_set_debug(device.context(), debug);
        ::testing::internal::CaptureStderr();
        int rc = function().read(device.context(), 0, 126, dest);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EMBMDATA);
        EXPECT_EQ(err, debug ? "ERROR Too many registers requested (126 > 125)\n" : "");
        EXPECT_EQ(dest[0], 'x');
    }
    modbus_set_debug(device.context(), 0);

    // A negative count, a null destination and a null context each fail with EINVAL; the empty
    // request log afterwards shows that none reached the device.
    EXPECT_EQ(function().read(device.context(), 0, -1, dest), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(function().read(device.context(), 0, 1, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(function().read(nullptr, 0, 1, dest), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(device.requests().empty());
}

// Failed reads leave the destination as it was.
TEST_P(ModbusRegisterText, FailuresLeaveDestinationUntouched)
{
    struct Bad { const char *name; Bytes pdu; int error; };
    const Bad cases[] = {
        {"exception", {static_cast<uint8_t>(function().code | 0x80), 0x02}, EMBXILADD},
        {"short byte count", answer({0x41, 0x42}), EMBBADDATA},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.name);
        // Each case gets a fresh device, so scripted replies and recorded requests do not carry
        // over from one case to the next.
        FakeDevice device(transport());
        modbus_set_response_timeout(device.context(), 0, 300000);
        device.script({Reply::Answer(bad.pdu)});
        char dest[8];
        memset(dest, 'x', sizeof(dest));
        EXPECT_EQ(function().read(device.context(), 0, 2, dest), -1);
        EXPECT_EQ(errno, bad.error) << modbus_strerror(errno);
        EXPECT_EQ(std::string(dest, sizeof(dest)), std::string(sizeof(dest), 'x'));
    }
}

// Every test runs for both transports and both functions, four combinations, each named as the
// transport name, an underscore and the function's name.
INSTANTIATE_TEST_SUITE_P(Transports, ModbusRegisterText,
                         ::testing::Combine(::testing::Values(Transport::Tcp, Transport::Rtu),
                                            ::testing::ValuesIn(kFunctions)),
                         [](const ::testing::TestParamInfo<Param> &info) {
                             return std::string(TransportName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace kvmodbus_test
