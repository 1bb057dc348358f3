// modbus_read_device_id: Read Device Identification (function 0x2B, MEI type 0x0E).
//
// libmodbus sizes every answer by its function code and knows nothing of 0x2B, so it cannot
// receive this answer. Over RTU the request goes out through libmodbus (which adds the CRC);
// over TCP it is framed here with a rising transaction id. The answer is read and checked
// here, from the context's descriptor.
#include <errno.h>
#include <string.h>

#include "confirmation_reader.h"
#include "context_settings.h"
#include "debug_print.h"
#include "device_id_check.h"
#include "device_id_framer.h"
#include "error_recovery.h"
#include "kvmodbus.h"
#include "request_sender.h"

namespace kvmodbus {
namespace {

bool ValidCode(int code)
{
    return code >= MODBUS_READ_DEVICE_ID_BASIC && code <= MODBUS_READ_DEVICE_ID_SPECIFIC;
}

// Only a fully checked answer reaches the caller's record; the framer has already made sure
// the objects end exactly where the frame's data ends.
void FillRecord(const ContextSettings &s, const uint8_t *frame, int length,
                modbus_device_id_response_t *out)
{
    const uint8_t *pdu = frame + s.shape.headerLength;
    const int objectBytes = length - s.shape.headerLength - 7 - s.shape.checksumLength;
    out->conformity_level = pdu[3];
    out->more_follows = pdu[4];
    out->next_object_id = pdu[5];
    out->object_count = pdu[6];
    if (objectBytes > 0 && objectBytes <= MODBUS_DEVICE_ID_OBJECTS_LENGTH)
        memcpy(out->objects, pdu + 7, static_cast<size_t>(objectBytes));
}

// Over TCP an answer whose transaction id is not the request's belongs to an earlier request
// that timed out; it is dropped and the next frame is read. Bounded, so that a device that only
// sends stale frames still ends the call.
constexpr int kMaxDroppedAnswers = 16;

bool StaleTcpAnswer(const ContextSettings &s, uint16_t transaction, const uint8_t *frame, int length)
{
    if (!s.shape.isTcp() || length < s.shape.headerLength)
        return false;
    const int received = (frame[0] << 8) | frame[1];
    if (received == transaction)
        return false;
    DebugPrint(s.debug, "Dropped answer with transaction ID 0x%X (expected 0x%X)\n", received, transaction);
    return true;
}

int ReadDeviceId(modbus_t *ctx, int code, int objectId, modbus_device_id_response_t *out)
{
    ContextSettings settings{};
    if (!ReadContextSettings(ctx, &settings))
        return -1;
    uint16_t transaction = 0;
    int sent = SendDeviceIdRequest(ctx, settings, static_cast<uint8_t>(code), static_cast<uint8_t>(objectId),
                                   &transaction);
    if (sent <= 0)
        return sent;

    uint8_t frame[MODBUS_MAX_ADU_LENGTH];
    ReadResult read;
    for (int dropped = 0; dropped <= kMaxDroppedAnswers; dropped++) {
        read = ReadDeviceIdConfirmation(settings, frame);
        if (read.length < 0 || !StaleTcpAnswer(settings, transaction, frame, read.length))
            break;
    }
    if (read.length < 0) {
        RecoverFromReadFailure(ctx, settings, read.failure);
        return -1;
    }
    const uint8_t unit = static_cast<uint8_t>(settings.slave);
    CheckResult check = CheckDeviceIdConfirmation(settings, unit, transaction, frame, read.length);
    if (check.objects < 0) {
        if (check.protocolError)
            RecoverFromProtocolError(ctx, settings);
        return -1;
    }
    FillRecord(settings, frame, read.length, out);
    return check.objects;
}

}  // namespace
}  // namespace kvmodbus

extern "C" int modbus_read_device_id(modbus_t *ctx, modbus_read_device_id_code code,
                                     int object_id, modbus_device_id_response_t *response)
{
    if (ctx == nullptr || response == nullptr || !kvmodbus::ValidCode(code)) {
        errno = EINVAL;
        return -1;
    }
    return kvmodbus::ReadDeviceId(ctx, code, object_id, response);
}
