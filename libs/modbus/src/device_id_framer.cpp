#include "device_id_framer.h"

namespace kvmodbus {

DeviceIdFramer::DeviceIdFramer(const TransportShape &shape) : m_shape(shape) {}

int DeviceIdFramer::checksum()
{
    m_step = Step::Checksum;
    return m_shape.checksumLength;
}

// One transition: what the step that just finished says about the next one. May return 0
// for an empty step (an object of length 0, the TCP checksum); advance() then moves on.
int DeviceIdFramer::next(const uint8_t *frame, int length)
{
    const int h = m_shape.headerLength;
    switch (m_step) {
    case Step::Function:
        // Any other function is not an answer to our request; one byte past it lets the
        // confirmation check name the fault, as libmodbus does for unknown answers.
        m_step = frame[h] == kFunctionDeviceId            ? Step::Mei
                : frame[h] == kFunctionDeviceIdException ? Step::ExceptionMei
                                                         : Step::Generic;
        return 1;
    case Step::Mei:
        if (frame[h + 1] != kMeiReadDeviceId)
            return checksum();
        m_step = Step::Header;  // code, conformity level, more follows, next object id, N
        return 5;
    case Step::ExceptionMei:
        if (frame[h + 1] != kMeiReadDeviceId)
            return checksum();
        m_step = Step::ExceptionCode;
        return 1;
    case Step::Header:
        m_objectsLeft = frame[h + 6];
        if (m_objectsLeft == 0)
            return checksum();
        m_step = Step::ObjectHead;
        return 2;
    case Step::ObjectHead:
        m_step = Step::ObjectValue;
        return frame[length - 1];
    case Step::ObjectValue:
        if (--m_objectsLeft == 0)
            return checksum();
        m_step = Step::ObjectHead;
        return 2;
    case Step::ExceptionCode:
    case Step::Generic:
        return checksum();
    case Step::Checksum:
    case Step::Done:
        m_step = Step::Done;
        return 0;
    }
    return 0;
}

int DeviceIdFramer::advance(const uint8_t *frame, int length)
{
    for (;;) {
        int need = next(frame, length);
        if (m_step == Step::Done)
            return 0;
        if (length + need > m_shape.maxAduLength)
            return -1;
        if (need > 0)
            return need;
    }
}

}  // namespace kvmodbus
