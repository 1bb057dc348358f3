// Reads the answer to a Read Device Identification request from the context's descriptor.
#pragma once

#include <cstdint>

#include "context_settings.h"

namespace kvmodbus {

// Why reading stopped short; decides which error-recovery action applies.
enum class ReadFailure { None, Timeout, Link, TooLong };

struct ReadResult {
    int length = -1;  // bytes in the frame, or -1
    ReadFailure failure = ReadFailure::None;
};

// Reads exactly one framed answer into frame (at least MODBUS_MAX_ADU_LENGTH bytes), never
// more bytes than the frame needs, so a following answer on a stream stays intact. Waits at
// most the response time-out for the first bytes and, when a byte time-out is set, at most
// that long for each later part. On failure errno is ETIMEDOUT, ECONNRESET (peer closed),
// EMBBADDATA (frame too long) or the error of poll/read. Prints the received bytes and the
// error with the debug flag.
ReadResult ReadDeviceIdConfirmation(const ContextSettings &settings, uint8_t *frame);

}  // namespace kvmodbus
