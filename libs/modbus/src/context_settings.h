// What the added requests need to know about a libmodbus context beyond its public getters.
#pragma once

#include <modbus.h>

namespace kvmodbus {

struct TransportShape {
    int headerLength;   // bytes before the function code: 7 (MBAP) over TCP, 1 (slave) over RTU
    int checksumLength; // 0 over TCP, 2 (CRC) over RTU
    int maxAduLength;   // 260 over TCP, 256 over RTU
    bool isTcp() const { return checksumLength == 0; }
};

struct ContextSettings {
    TransportShape shape;
    int fd;
    int slave;         // as modbus_get_slave() reports it
    bool debug;        // modbus_set_debug()
    int errorRecovery; // modbus_error_recovery_mode bits
    long responseTimeoutUsec;
    long byteTimeoutUsec; // 0: the response time-out covers the whole answer
};

// Reads the settings of ctx (never null). Returns false, errno EINVAL, for a context whose
// transport is neither TCP nor RTU.
bool ReadContextSettings(modbus_t *ctx, ContextSettings *out);

// The context's debug flag alone (ctx never null).
bool ContextDebugEnabled(modbus_t *ctx);

}  // namespace kvmodbus
