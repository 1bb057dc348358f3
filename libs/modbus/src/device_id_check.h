// Checks a framed answer against the Read Device Identification request that asked for it.
#pragma once

#include <cstdint>

#include "context_settings.h"

namespace kvmodbus {

struct CheckResult {
    int objects = -1;            // number of objects of a valid answer, else -1 with errno set
    bool protocolError = false;  // a fault the protocol error recovery reacts to
};

// frame/length: one complete frame as framed by DeviceIdFramer. requestUnit: the unit (TCP)
// or slave (RTU) address the request went to; requestTransaction: the request's transaction id
// (TCP; unused over RTU). Exception answers set errno to MODBUS_ENOBASE
// plus their code, or EMBBADEXC; transport faults EMBBADDATA, EMBBADSLAVE or EMBBADCRC.
// Reads nothing outside frame[0, length).
CheckResult CheckDeviceIdConfirmation(const ContextSettings &settings, uint8_t requestUnit,
                                      uint16_t requestTransaction, const uint8_t *frame, int length);

}  // namespace kvmodbus
