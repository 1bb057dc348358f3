/*
 * Reads one Read Device Identification answer from the context's descriptor and consumes nothing
 * beyond it. A framer gives the number of bytes for each step; the loop waits for the descriptor
 * with poll against a deadline, reads at most that count, and asks the framer for the next step
 * once a step is complete. Failures are sorted into Timeout, Link or TooLong so that the caller
 * can choose how to recover.
 */
#include "confirmation_reader.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "debug_print.h"
#include "device_id_framer.h"

namespace kvmodbus {
namespace {

long NowUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps deadlines from moving when the wall clock is changed.
    return static_cast<long>(ts.tv_sec) * 1000000L + ts.tv_nsec / 1000;
}

// Waits until fd is readable or the deadline passes (errno ETIMEDOUT). Signals do not cut
// the wait short.
bool WaitReadable(int fd, long deadlineUsec)
{
    for (;;) {
        long left = deadlineUsec - NowUsec();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // Rounds the remaining microseconds up to whole milliseconds, so 1500 µs waits 2 ms and a
        // remainder under 1 ms does not become a zero wait.
        int rc = poll(&p, 1, static_cast<int>((left + 999) / 1000));
        if (rc > 0) {
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return false;
            }
            return true;  // readable, or hung up / failed: read() tells which
        }
        // After EINTR the loop recomputes the time left and polls again.
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

void PrintBytes(const ContextSettings &settings, const uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++)
        DebugPrint(settings.debug, "<%.2X>", bytes[i]);
}

}  // namespace

ReadResult ReadDeviceIdConfirmation(const ContextSettings &settings, uint8_t *frame)
{
    ReadResult result;
    DeviceIdFramer framer(settings.shape);
    DebugPrint(settings.debug, "Waiting for a confirmation...\n");

    // The first part of the answer gets the whole response time-out.
    long deadline = NowUsec() + settings.responseTimeoutUsec;
    int length = 0;
    int need = framer.firstStep();
    while (need > 0) {
        if (!WaitReadable(settings.fd, deadline)) {
            result.failure = errno == ETIMEDOUT ? ReadFailure::Timeout : ReadFailure::Link;
            DebugPrintError(settings.debug, "select");
            return result;
        }
        // Reading at most `need` bytes keeps any following answer in the descriptor.
        ssize_t got = read(settings.fd, frame + length, static_cast<size_t>(need));
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got == 0)
                errno = ECONNRESET;
            result.failure = ReadFailure::Link;
            DebugPrintError(settings.debug, "read");
            return result;
        }
        PrintBytes(settings, frame + length, static_cast<int>(got));
        length += static_cast<int>(got);
        need -= static_cast<int>(got);
        if (need == 0) {
            // A negative step from the framer means that the frame would exceed the transport's
            // largest ADU.
            need = framer.advance(frame, length);
            if (need < 0) {
                errno = EMBBADDATA;
                result.failure = ReadFailure::TooLong;
                DebugPrint(settings.debug, "\n");
                DebugPrintError(settings.debug, "too many data");
                return result;
            }
        }
        // With a byte time-out each later part gets a fresh deadline; with 0 the first deadline
        // covers the rest of the answer.
        if (need > 0 && settings.byteTimeoutUsec > 0)
            deadline = NowUsec() + settings.byteTimeoutUsec;
    }
    DebugPrint(settings.debug, "\n");
    result.length = length;
    return result;
}

}  // namespace kvmodbus
