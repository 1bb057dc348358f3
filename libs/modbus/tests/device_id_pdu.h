// Builders for Read Device Identification answers and for the record they should give.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvmodbus_test {

using DeviceObject = std::pair<uint8_t, std::string>;

// 0x2B 0x0E code conformity more next N, then the objects (id, length, value).
inline std::vector<uint8_t> DeviceIdPdu(uint8_t code, uint8_t conformity, uint8_t more,
                                        uint8_t next, const std::vector<DeviceObject> &objects,
                                        int countOverride = -1)
{
    std::vector<uint8_t> pdu = {0x2B, 0x0E, code, conformity, more, next,
                                static_cast<uint8_t>(countOverride >= 0 ? countOverride
                                                                        : static_cast<int>(objects.size()))};
    for (const auto &object : objects) {
        pdu.push_back(object.first);
        pdu.push_back(static_cast<uint8_t>(object.second.size()));
        pdu.insert(pdu.end(), object.second.begin(), object.second.end());
    }
    return pdu;
}

// The packed objects area as the record should hold it.
inline std::vector<uint8_t> PackedObjects(const std::vector<DeviceObject> &objects)
{
    std::vector<uint8_t> packed;
    for (const auto &object : objects) {
        packed.push_back(object.first);
        packed.push_back(static_cast<uint8_t>(object.second.size()));
        packed.insert(packed.end(), object.second.begin(), object.second.end());
    }
    return packed;
}

}  // namespace kvmodbus_test
