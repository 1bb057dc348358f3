#include "request_sender.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>

#include "crc16.h"
#include "debug_print.h"
#include "device_id_framer.h"

namespace kvmodbus {
namespace {

std::atomic<uint16_t> s_lastTransaction{0};

// "[xx]" per byte, as libmodbus shows a request, but on standard error with every other debug
// line of the added requests.
void PrintRequest(bool debug, const uint8_t *bytes, int length)
{
    for (int i = 0; i < length; i++)
        DebugPrint(debug, "[%.2X]", bytes[i]);
    DebugPrint(debug, "\n");
}

// libmodbus frames and sends the RTU request (slave address, CRC, the line's RTS setting),
// but would print it to standard output: its debug flag is off for that one call, and the
// frame as sent is printed here instead.
int SendRtu(modbus_t *ctx, const ContextSettings &s, const uint8_t *request, int length)
{
    if (s.debug)
        modbus_set_debug(ctx, FALSE);
    int sent = modbus_send_raw_request(ctx, request, length);
    if (s.debug) {
        int saved = errno;
        modbus_set_debug(ctx, TRUE);
        uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
        memcpy(frame, request, static_cast<size_t>(length));
        const uint16_t crc = ModbusCrc16(frame, static_cast<size_t>(length));
        frame[length] = static_cast<uint8_t>(crc & 0xFF);
        frame[length + 1] = static_cast<uint8_t>(crc >> 8);
        PrintRequest(true, frame, length + 2);
        errno = saved;
    }
    return sent;
}

bool LinkBroken(int error)
{
    return error == EBADF || error == ECONNRESET || error == EPIPE;
}

int SendTcp(modbus_t *ctx, const ContextSettings &s, const uint8_t *frame, int length)
{
    PrintRequest(s.debug, frame, length);
    int sent = 0;
    while (sent < length) {
        ssize_t n = send(s.fd, frame + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = n < 0 ? errno : ECONNRESET;
            if ((s.errorRecovery & MODBUS_ERROR_RECOVERY_LINK) && LinkBroken(saved)) {
                modbus_close(ctx);
                modbus_connect(ctx);
            }
            errno = saved;
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return sent;
}

}  // namespace

int SendDeviceIdRequest(modbus_t *ctx, const ContextSettings &s, uint8_t code, uint8_t objectId,
                        uint16_t *transaction)
{
    const uint8_t unit = static_cast<uint8_t>(s.slave);
    if (!s.shape.isTcp()) {
        *transaction = 0;
        const uint8_t request[] = {unit, kFunctionDeviceId, kMeiReadDeviceId, code, objectId};
        return SendRtu(ctx, s, request, static_cast<int>(sizeof(request)));
    }
    const uint16_t id = ++s_lastTransaction;  // wraps from 0xFFFF to 0 as libmodbus's does
    *transaction = id;
    // MBAP: transaction id, protocol id 0, length of what follows (unit + 4 PDU bytes), unit.
    const uint8_t frame[] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF), 0, 0, 0, 5, unit,
                             kFunctionDeviceId, kMeiReadDeviceId, code, objectId};
    return SendTcp(ctx, s, frame, static_cast<int>(sizeof(frame)));
}

}  // namespace kvmodbus
