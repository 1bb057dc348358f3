// modbus_read_device_id: Read Device Identification (function 0x2B, MEI type 0x0E).
//
// libmodbus sizes every answer by its function code and knows nothing of 0x2B, so it cannot
// receive this answer. The request still goes out through libmodbus (which adds the MBAP
// header or the CRC); the answer is read and checked here, from the context's descriptor.
#include <errno.h>
#include <string.h>

#include "confirmation_reader.h"
#include "context_settings.h"
#include "debug_print.h"
#include "device_id_check.h"
#include "device_id_framer.h"
#include "error_recovery.h"
#include "kvmodbus.h"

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

int ReadDeviceId(modbus_t *ctx, int code, int objectId, modbus_device_id_response_t *out)
{
    ContextSettings settings{};
    if (!ReadContextSettings(ctx, &settings))
        return -1;
    const uint8_t unit = static_cast<uint8_t>(settings.slave);
    const uint8_t request[] = {unit, kFunctionDeviceId, kMeiReadDeviceId,
                               static_cast<uint8_t>(code), static_cast<uint8_t>(objectId)};
    int sent = modbus_send_raw_request(ctx, request, static_cast<int>(sizeof(request)));
    if (sent <= 0)
        return sent;

    uint8_t frame[MODBUS_MAX_ADU_LENGTH];
    ReadResult read = ReadDeviceIdConfirmation(settings, frame);
    if (read.length < 0) {
        RecoverFromReadFailure(ctx, settings, read.failure);
        return -1;
    }
    CheckResult check = CheckDeviceIdConfirmation(settings, unit, frame, read.length);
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
