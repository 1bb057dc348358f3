#include "context_settings.h"

#include <errno.h>
#include <string.h>
#include <modbus-version.h>

namespace kvmodbus {
namespace {

// libmodbus has setters but no getters for the debug flag and the error-recovery mode. Every
// 3.x release keeps them as the third and fourth int of the context, right after the slave
// and the file descriptor; we read them there only after the two leading fields have been
// confirmed through the public getters, and otherwise fall back to "off".
#if LIBMODBUS_VERSION_MAJOR == 3
struct ContextHead {
    int slave;
    int s;
    int debug;
    int error_recovery;
};
#define KVMODBUS_HAVE_CONTEXT_HEAD 1
#endif

void ReadDebugAndRecovery(modbus_t *ctx, ContextSettings *out)
{
    out->debug = false;
    out->errorRecovery = MODBUS_ERROR_RECOVERY_NONE;
#ifdef KVMODBUS_HAVE_CONTEXT_HEAD
    ContextHead head;
    memcpy(&head, static_cast<const void *>(ctx), sizeof(head));
    if (head.slave != modbus_get_slave(ctx) || head.s != modbus_get_socket(ctx))
        return;
    out->debug = head.debug != 0;
    out->errorRecovery =
        head.error_recovery & (MODBUS_ERROR_RECOVERY_LINK | MODBUS_ERROR_RECOVERY_PROTOCOL);
#endif
}

long ToMicroseconds(uint32_t sec, uint32_t usec)
{
    return static_cast<long>(sec) * 1000000L + static_cast<long>(usec);
}

}  // namespace

bool ContextDebugEnabled(modbus_t *ctx)
{
    ContextSettings settings{};
    ReadDebugAndRecovery(ctx, &settings);
    return settings.debug;
}

bool ReadContextSettings(modbus_t *ctx, ContextSettings *out)
{
    int header = modbus_get_header_length(ctx);
    if (header == 7) {
        out->shape = TransportShape{7, 0, MODBUS_TCP_MAX_ADU_LENGTH};
    } else if (header == 1) {
        out->shape = TransportShape{1, 2, MODBUS_RTU_MAX_ADU_LENGTH};
    } else {
        errno = EINVAL;
        return false;
    }
    out->fd = modbus_get_socket(ctx);
    out->slave = modbus_get_slave(ctx);
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(ctx, &sec, &usec);
    out->responseTimeoutUsec = ToMicroseconds(sec, usec);
    sec = usec = 0;
    modbus_get_byte_timeout(ctx, &sec, &usec);
    out->byteTimeoutUsec = ToMicroseconds(sec, usec);
    ReadDebugAndRecovery(ctx, out);
    return true;
}

}  // namespace kvmodbus
