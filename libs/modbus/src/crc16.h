// The Modbus RTU frame check: CRC-16 with polynomial 0xA001 (reflected 0x8005), start 0xFFFF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvmodbus {

uint16_t ModbusCrc16(const uint8_t *data, size_t length);

// True when the last two bytes of frame (low byte first, as RTU sends it) are the CRC of
// the bytes before them. Frames shorter than 3 bytes never pass.
bool RtuCrcMatches(const uint8_t *frame, size_t length, uint16_t *received, uint16_t *computed);

}  // namespace kvmodbus
