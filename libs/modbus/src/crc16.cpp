/*
 * Computes the Modbus RTU CRC bit by bit, and checks a received frame's trailing two bytes against
 * the CRC of everything before them.
 */
#include "crc16.h"

namespace kvmodbus {

uint16_t ModbusCrc16(const uint8_t *data, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

bool RtuCrcMatches(const uint8_t *frame, size_t length, uint16_t *received, uint16_t *computed)
{
    // When this returns early, neither out-pointer is written.
    if (length < 3)
        return false;
    *computed = ModbusCrc16(frame, length - 2);
    *received = static_cast<uint16_t>(frame[length - 2] | (frame[length - 1] << 8));
    return *computed == *received;
}

}  // namespace kvmodbus
