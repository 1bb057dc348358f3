// Framing of the answer to a Read Device Identification request. A Modbus answer carries no
// overall length over RTU, so it is read step by step: each step's bytes tell how many bytes
// the next step needs. The framer is pure; the reader feeds it what arrived.
#pragma once

#include <cstdint>

#include "context_settings.h"

namespace kvmodbus {

constexpr uint8_t kFunctionDeviceId = 0x2B;
constexpr uint8_t kFunctionDeviceIdException = 0x2B | 0x80;
constexpr uint8_t kMeiReadDeviceId = 0x0E;

class DeviceIdFramer {
public:
    explicit DeviceIdFramer(const TransportShape &shape);

    // Bytes to read first: the transport header and the function code.
    int firstStep() const { return m_shape.headerLength + 1; }

    // Called once the bytes of the current step have arrived; frame holds all `length` bytes
    // received so far. Returns how many more bytes the frame needs, 0 when it is complete,
    // or -1 when the next step would make it longer than the transport's maximum.
    int advance(const uint8_t *frame, int length);

private:
    enum class Step { Function, Mei, ExceptionMei, ExceptionCode, Header, ObjectHead, ObjectValue, Generic, Checksum, Done };

    int next(const uint8_t *frame, int length);
    int checksum();

    TransportShape m_shape;
    Step m_step = Step::Function;
    int m_objectsLeft = 0;
};

}  // namespace kvmodbus
