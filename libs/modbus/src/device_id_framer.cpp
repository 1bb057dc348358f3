#include "device_id_framer.h"

namespace kvmodbus {

DeviceIdFramer::DeviceIdFramer(const TransportShape &shape) : shape_(shape) {}

int DeviceIdFramer::checksum()
{
    step_ = Step::Checksum;
    return shape_.checksumLength;
}

// One transition: what the step that just finished says about the next one. May return 0
// for an empty step (an object of length 0, the TCP checksum); advance() then moves on.
int DeviceIdFramer::next(const uint8_t *frame, int length)
{
    const int h = shape_.headerLength;
    switch (step_) {
    case Step::Function:
        // Any other function is not an answer to our request; one byte past it lets the
        // confirmation check name the fault, as libmodbus does for unknown answers.
        step_ = frame[h] == kFunctionDeviceId            ? Step::Mei
                : frame[h] == kFunctionDeviceIdException ? Step::ExceptionMei
                                                         : Step::Generic;
        return 1;
    case Step::Mei:
        if (frame[h + 1] != kMeiReadDeviceId)
            return checksum();
        step_ = Step::Header;  // code, conformity level, more follows, next object id, N
        return 5;
    case Step::ExceptionMei:
        if (frame[h + 1] != kMeiReadDeviceId)
            return checksum();
        step_ = Step::ExceptionCode;
        return 1;
    case Step::Header:
        objectsLeft_ = frame[h + 6];
        if (objectsLeft_ == 0)
            return checksum();
        step_ = Step::ObjectHead;
        return 2;
    case Step::ObjectHead:
        step_ = Step::ObjectValue;
        return frame[length - 1];
    case Step::ObjectValue:
        if (--objectsLeft_ == 0)
            return checksum();
        step_ = Step::ObjectHead;
        return 2;
    case Step::ExceptionCode:
    case Step::Generic:
        return checksum();
    case Step::Checksum:
    case Step::Done:
        step_ = Step::Done;
        return 0;
    }
    return 0;
}

int DeviceIdFramer::advance(const uint8_t *frame, int length)
{
    for (;;) {
        int need = next(frame, length);
        if (step_ == Step::Done)
            return 0;
        if (length + need > shape_.maxAduLength)
            return -1;
        if (need > 0)
            return need;
    }
}

}  // namespace kvmodbus
