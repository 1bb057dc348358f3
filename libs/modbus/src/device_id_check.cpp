/*
 * Checks one framed Read Device Identification answer against its request. It first checks that
 * the frame is long enough, then checks the transport: the MBAP header over TCP, or the slave
 * address and CRC over RTU. It then checks the function code, decodes exception answers and checks
 * the MEI type and header length. It returns the object count from the header, or -1 with errno
 * set; protocolError is true only for transport and framing faults, not for well-formed
 * exceptions.
 */
#include "device_id_check.h"

#include <errno.h>

#include "crc16.h"
#include "debug_print.h"
#include "device_id_framer.h"

namespace kvmodbus {
namespace {

// Leaves objects at -1, so a failed result is told apart from a valid answer by objects alone.
CheckResult Fail(int error, bool protocolError)
{
    errno = error;
    CheckResult result;
    result.protocolError = protocolError;
    return result;
}

// MBAP header: transaction id, protocol id 0, length, unit.
bool TcpHeaderMatches(const ContextSettings &s, uint8_t unit, uint16_t requestTransaction,
                      const uint8_t *frame, int *error)
{
    int transaction = (frame[0] << 8) | frame[1];
    if (transaction != requestTransaction) {
        DebugPrint(s.debug, "Invalid transaction ID received 0x%X (not 0x%X)\n", transaction,
                   requestTransaction);
        *error = EMBBADDATA;
        return false;
    }
    int protocol = (frame[2] << 8) | frame[3];
    if (protocol != 0) {
        DebugPrint(s.debug, "Invalid protocol ID received 0x%X (not 0x0)\n", protocol);
        *error = EMBBADDATA;
        return false;
    }
    // Byte 6 is the unit; bytes 4-5, the MBAP length, are not checked here.
    if (frame[6] != unit) {
        DebugPrint(s.debug, "The responding unit %d isn't the requested unit %d\n", frame[6], unit);
        *error = EMBBADSLAVE;
        return false;
    }
    return true;
}

bool RtuFrameMatches(const ContextSettings &s, uint8_t slave, const uint8_t *frame, int length,
                     int *error)
{
    // A broadcast request accepts an answer from any slave address.
    if (frame[0] != slave && slave != MODBUS_BROADCAST_ADDRESS) {
        DebugPrint(s.debug, "The responding slave %d isn't the requested slave %d\n", frame[0], slave);
        *error = EMBBADSLAVE;
        return false;
    }
    uint16_t received = 0, computed = 0;
    if (!RtuCrcMatches(frame, static_cast<size_t>(length), &received, &computed)) {
        DebugPrint(s.debug, "ERROR CRC received 0x%0X != CRC calculated 0x%0X\n", received, computed);
        *error = EMBBADCRC;
        return false;
    }
    return true;
}

CheckResult CheckException(const ContextSettings &s, const uint8_t *frame, int length)
{
    const int h = s.shape.headerLength;
    // An exception needs its function byte, one code byte and the checksum, e.g. over RTU with a
    // header of 1 and a checksum of 2: at least 5 bytes.
    const bool longEnough = length >= h + 2 + s.shape.checksumLength;
    if (!longEnough || frame[h] != kFunctionDeviceIdException) {
        errno = EMBBADEXC;
        DebugPrintError(s.debug, nullptr);
        return Fail(EMBBADEXC, false);
    }
    // The device may repeat the MEI type before the code; the framer then read one more byte.
    int code = frame[h + 1];
    if (code == kMeiReadDeviceId && length >= h + 3 + s.shape.checksumLength)
        code = frame[h + 2];
    // Example: code 2 gives MODBUS_ENOBASE + 2; a code at or above MODBUS_EXCEPTION_MAX gives
    // EMBBADEXC.
    errno = code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
    DebugPrintError(s.debug, nullptr);
    // Passes errno from the line above back through Fail, with protocolError false because the
    // device answered properly.
    return Fail(errno, false);
}

}  // namespace

CheckResult CheckDeviceIdConfirmation(const ContextSettings &s, uint8_t requestUnit,
                                      uint16_t requestTransaction, const uint8_t *frame, int length)
{
    const int h = s.shape.headerLength;
    int error = 0;
    // Header, function byte and checksum are the minimum, so reading frame[h] below stays inside
    // the frame.
    if (length < h + 1 + s.shape.checksumLength)
        return Fail(EMBBADDATA, true);
    bool transportOk = s.shape.isTcp() ? TcpHeaderMatches(s, requestUnit, requestTransaction, frame, &error)
                                       : RtuFrameMatches(s, requestUnit, frame, length, &error);
    if (!transportOk)
        return Fail(error, true);

    const uint8_t function = frame[h];
    // Any function code with the high bit set goes to the exception path, which accepts only 0xAB.
    if (function >= 0x80)
        return CheckException(s, frame, length);
    if (function != kFunctionDeviceId) {
        DebugPrint(s.debug, "Received function not corresponding to the request (0x%X != 0x%X)\n",
                   function, kFunctionDeviceId);
        return Fail(EMBBADDATA, true);
    }
    // Another MEI type ends the frame right after it: there is no header to take fields from.
    if (length < h + 7 + s.shape.checksumLength || frame[h + 1] != kMeiReadDeviceId) {
        DebugPrint(s.debug, "Received MEI type 0x%X, not a device identification (0x%X)\n",
                   length > h + 1 ? frame[h + 1] : 0, kMeiReadDeviceId);
        return Fail(EMBBADDATA, true);
    }
    CheckResult result;
    // N follows function, MEI type, code, conformity, more-follows and next object id, so it sits
    // at h+6, which the length check above guarantees.
    result.objects = frame[h + 6];
    return result;
}

}  // namespace kvmodbus
