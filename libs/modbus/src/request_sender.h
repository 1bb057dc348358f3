// Sends a Read Device Identification request.
#pragma once

#include <cstdint>

#include "context_settings.h"

namespace kvmodbus {

// Sends 0x2B 0x0E code objectId to the context's slave. Over RTU libmodbus frames it (slave
// address and CRC). Over TCP the MBAP header is built here with the next transaction id of a
// rising, wrapping counter, because libmodbus's raw-request path always sends id 0 and an
// answer could then not be told from a late answer to an earlier request; *transaction
// receives the id sent (0 over RTU). Returns the bytes sent, or -1 with errno (the context's
// link recovery applies, as for libmodbus's own sends). With the debug flag the request is
// printed as libmodbus prints its own, but to standard error, as every debug line of the added
// requests.
int SendDeviceIdRequest(modbus_t *ctx, const ContextSettings &settings, uint8_t code, uint8_t objectId,
                        uint16_t *transaction);

}  // namespace kvmodbus
