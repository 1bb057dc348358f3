// The context's error-recovery mode applied to failures of the added requests, the way
// libmodbus applies it to its own requests.
#pragma once

#include <modbus.h>

#include "confirmation_reader.h"
#include "context_settings.h"

namespace kvmodbus {

// Protocol recovery: wait one response time-out so the rest of a bad answer arrives, then
// drop whatever is pending, so the next request starts on a clean line.
void RecoverFromProtocolError(modbus_t *ctx, const ContextSettings &settings);

// Link recovery after a failed read: a time-out waits and flushes like a protocol error; a
// broken connection (closed, reset, bad descriptor) is closed and connected again. Keeps errno.
void RecoverFromReadFailure(modbus_t *ctx, const ContextSettings &settings, ReadFailure failure);

}  // namespace kvmodbus
