// kvmodbus_receive: a server's request reception that frames Read Device Identification.
//
// libmodbus sizes a request by its function code and gives 0x2B no data bytes, so the three
// bytes after the function code desynchronise a TCP server and fail the CRC over RTU. Requests
// are read here instead, step by step as their bytes say (or by the MBAP length over TCP), and
// handed to the caller unchanged; 0x2B is answered with the illegal function exception. Over
// RTU a request for another slave is ignored, and so is the answer that slave gives to it.
#include <errno.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "context_settings.h"
#include "crc16.h"
#include "debug_print.h"
#include "device_id_framer.h"
#include "error_recovery.h"
#include "kvmodbus.h"

namespace kvmodbus {
namespace {

constexpr int kWaitForever = -1;

// Bytes after the function code up to and including a byte count, as libmodbus frames them.
int RequestMetaLength(uint8_t function)
{
    switch (function) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
        return 4;
    case 0x0F: case 0x10:
        return 5;  // address, quantity, byte count
    case 0x16:
        return 6;
    case 0x17:
        return 9;  // read address and quantity, write address, quantity, byte count
    case kFunctionDeviceId:
        return 3;  // MEI type, read device id code, object id
    default:
        return 0;
    }
}

bool HasByteCount(uint8_t function)
{
    return function == 0x0F || function == 0x10 || function == 0x17;
}

int ToMilliseconds(long usec)
{
    return usec <= 0 ? kWaitForever : static_cast<int>((usec + 999) / 1000);
}

// Reads exactly `count` bytes, waiting at most waitMs for each part (kWaitForever: no limit).
bool ReadExactly(const ContextSettings &s, uint8_t *buffer, int count, int waitMs)
{
    int done = 0;
    while (done < count) {
        pollfd p{s.fd, POLLIN, 0};
        int ready = poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return false;
        ssize_t got = read(s.fd, buffer + done, static_cast<size_t>(count - done));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = ECONNRESET;
            return false;
        }
        for (ssize_t i = 0; i < got; i++)
            DebugPrint(s.debug, "<%.2X>", buffer[done + i]);
        done += static_cast<int>(got);
    }
    return true;
}

int FirstWaitMs(modbus_t *ctx)
{
    uint32_t sec = 0, usec = 0;
    if (modbus_get_indication_timeout(ctx, &sec, &usec) != 0)
        return kWaitForever;
    return ToMilliseconds(static_cast<long>(sec) * 1000000L + static_cast<long>(usec));
}

int LaterWaitMs(const ContextSettings &s)
{
    return ToMilliseconds(s.byteTimeoutUsec > 0 ? s.byteTimeoutUsec : s.responseTimeoutUsec);
}

int Fail(const ContextSettings &s, const char *where)
{
    DebugPrint(s.debug, "\n");
    DebugPrintError(s.debug, where);
    return -1;
}

// MBAP header, then as many bytes as its length field says (unit included).
int ReadTcpRequest(modbus_t *ctx, const ContextSettings &s, uint8_t *req)
{
    if (!ReadExactly(s, req, s.shape.headerLength, FirstWaitMs(ctx)))
        return Fail(s, "read");
    const int protocol = req[2] << 8 | req[3];
    const int length = req[4] << 8 | req[5];  // unit + PDU
    if (protocol != 0 || length < 2 || s.shape.headerLength - 1 + length > s.shape.maxAduLength) {
        errno = EMBBADDATA;
        Fail(s, "invalid MBAP header");
        RecoverFromProtocolError(ctx, s);
        return -1;
    }
    if (!ReadExactly(s, req + s.shape.headerLength, length - 1, LaterWaitMs(s)))
        return Fail(s, "read");
    DebugPrint(s.debug, "\n");
    return s.shape.headerLength - 1 + length;
}

// Bytes of an answer after its function code, up to and including its byte count when it
// has one, as libmodbus frames a confirmation.
int AnswerMetaLength(uint8_t function)
{
    switch (function) {
    case 0x05: case 0x06: case 0x0F: case 0x10:
        return 4;
    case 0x16:
        return 6;
    default:
        return 1;  // a byte count, an exception code, or the one byte read for other functions
    }
}

bool AnswerHasByteCount(uint8_t function)
{
    return function <= 0x04 || function == 0x11 || function == 0x17;
}

// The rest of an answer whose slave and function code are in `frame`; false when it did not
// arrive whole. Read Device Identification answers are framed by their objects.
bool ReadAnswerRest(const ContextSettings &s, uint8_t *frame, int length)
{
    const uint8_t function = frame[s.shape.headerLength];
    if (function == kFunctionDeviceId || function == kFunctionDeviceIdException) {
        DeviceIdFramer framer(s.shape);
        for (int need = framer.advance(frame, length); need != 0; need = framer.advance(frame, length)) {
            if (need < 0 || !ReadExactly(s, frame + length, need, LaterWaitMs(s)))
                return false;
            length += need;
        }
        return true;
    }
    const int meta = AnswerMetaLength(function);
    if (!ReadExactly(s, frame + length, meta, LaterWaitMs(s)))
        return false;
    length += meta;
    const int data = AnswerHasByteCount(function) ? frame[length - 1] : 0;
    if (length + data + s.shape.checksumLength > s.shape.maxAduLength)
        return false;
    return ReadExactly(s, frame + length, data + s.shape.checksumLength, LaterWaitMs(s));
}

// On a shared RTU line the slave a request was for answers it next. libmodbus reads that
// answer as a confirmation and drops it (in its next reception: "Confirmation to ignore");
// here it is read at once, in the same call, so that its bytes are never taken for a request.
// Whatever goes wrong with it (no answer within the response time-out, a damaged one) is
// ignored, as libmodbus ignores it.
void SkipOtherSlaveAnswer(const ContextSettings &s)
{
    const int saved = errno;
    DebugPrint(s.debug, "Waiting for a confirmation to ignore...\n");
    uint8_t frame[MODBUS_MAX_ADU_LENGTH];
    const int length = s.shape.headerLength + 1;
    const bool whole = ReadExactly(s, frame, length, ToMilliseconds(s.responseTimeoutUsec)) &&
                       ReadAnswerRest(s, frame, length);
    DebugPrint(s.debug, whole ? "\nConfirmation to ignore\n" : "\n");
    errno = saved;
}

// Slave and function, the function's fixed bytes, the counted data bytes, the CRC.
int ReadRtuRequest(modbus_t *ctx, const ContextSettings &s, uint8_t *req)
{
    int length = s.shape.headerLength + 1;
    if (!ReadExactly(s, req, length, FirstWaitMs(ctx)))
        return Fail(s, "read");
    const uint8_t function = req[s.shape.headerLength];
    const int meta = RequestMetaLength(function);
    if (!ReadExactly(s, req + length, meta, LaterWaitMs(s)))
        return Fail(s, "read");
    length += meta;
    const int data = HasByteCount(function) ? req[length - 1] : 0;
    if (length + data + s.shape.checksumLength > s.shape.maxAduLength) {
        errno = EMBBADDATA;
        Fail(s, "too many data");
        RecoverFromProtocolError(ctx, s);
        return -1;
    }
    if (!ReadExactly(s, req + length, data + s.shape.checksumLength, LaterWaitMs(s)))
        return Fail(s, "read");
    length += data + s.shape.checksumLength;
    DebugPrint(s.debug, "\n");

    // The slave filter comes first, as in libmodbus: a frame for another slave is none of this
    // server's business, damaged or not, and must neither fail the call nor flush the line.
    if (req[0] != s.slave && req[0] != MODBUS_BROADCAST_ADDRESS) {
        DebugPrint(s.debug, "Request for slave %d ignored (not %d)\n", req[0], s.slave);
        SkipOtherSlaveAnswer(s);
        return 0;
    }
    uint16_t received = 0, computed = 0;
    if (!RtuCrcMatches(req, static_cast<size_t>(length), &received, &computed)) {
        errno = EMBBADCRC;
        DebugPrint(s.debug, "ERROR CRC received 0x%0X != CRC calculated 0x%0X\n", received, computed);
        RecoverFromProtocolError(ctx, s);
        return -1;
    }
    return length;
}

}  // namespace
}  // namespace kvmodbus

extern "C" int kvmodbus_receive(modbus_t *ctx, uint8_t *req)
{
    if (ctx == nullptr || req == nullptr) {
        errno = EINVAL;
        return -1;
    }
    kvmodbus::ContextSettings settings{};
    if (!kvmodbus::ReadContextSettings(ctx, &settings))
        return -1;
    kvmodbus::DebugPrint(settings.debug, "Waiting for an indication...\n");
    int length = settings.shape.isTcp() ? kvmodbus::ReadTcpRequest(ctx, settings, req)
                                        : kvmodbus::ReadRtuRequest(ctx, settings, req);
    if (length <= 0)
        return length;
    if (req[settings.shape.headerLength] != kvmodbus::kFunctionDeviceId)
        return length;
    // Served by no one here: the illegal function exception, as libmodbus answers any function
    // it does not implement. A broadcast gets no answer.
    if (!settings.shape.isTcp() && req[0] == MODBUS_BROADCAST_ADDRESS)
        return 0;
    if (modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_ILLEGAL_FUNCTION) < 0)
        return -1;
    return 0;
}
