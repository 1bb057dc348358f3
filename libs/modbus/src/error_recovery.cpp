/*
 * Applies the context's error-recovery flags after failed requests. Protocol recovery sleeps one
 * response time-out, then flushes. Link recovery flushes after a time-out, or reconnects after a
 * broken connection. Every public path restores errno.
 */
#include "error_recovery.h"

#include <errno.h>
#include <time.h>

namespace kvmodbus {
namespace {

void SleepResponseTimeout(const ContextSettings &settings)
{
    timespec request{settings.responseTimeoutUsec / 1000000L,
                     (settings.responseTimeoutUsec % 1000000L) * 1000L};
    timespec remaining{};
    // On a signal, sleeps again for the remaining time, so the full time-out passes.
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR)
        request = remaining;
}

void SleepAndFlush(modbus_t *ctx, const ContextSettings &settings)
{
    SleepResponseTimeout(settings);
    modbus_flush(ctx);
}

}  // namespace

void RecoverFromProtocolError(modbus_t *ctx, const ContextSettings &settings)
{
    if (!(settings.errorRecovery & MODBUS_ERROR_RECOVERY_PROTOCOL))
        return;
    // Sleeping and flushing may change errno, so the caller's failure cause is kept.
    int saved = errno;
    SleepAndFlush(ctx, settings);
    errno = saved;
}

void RecoverFromReadFailure(modbus_t *ctx, const ContextSettings &settings, ReadFailure failure)
{
    int saved = errno;
    // Too long an answer counts as a protocol error, whatever the link flag says.
    if (failure == ReadFailure::TooLong) {
        RecoverFromProtocolError(ctx, settings);
    } else if (settings.errorRecovery & MODBUS_ERROR_RECOVERY_LINK) {
        if (failure == ReadFailure::Timeout) {
            SleepAndFlush(ctx, settings);
        } else if (saved == ECONNRESET || saved == ECONNREFUSED || saved == EBADF) {
            modbus_close(ctx);
            modbus_connect(ctx);
        }
    }
    errno = saved;
}

}  // namespace kvmodbus
