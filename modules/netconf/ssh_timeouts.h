// Time-outs handed to libssh. The module keeps them as unsigned 32-bit milliseconds (the
// configuration and command field 627); libssh takes int milliseconds, where a negative value
// means "wait forever". Values of 2^31 ms and more are therefore clamped to the largest int
// instead of being narrowed into a negative number.
#pragma once

#include <climits>
#include <cstdint>

inline int ToSshTimeoutMs(int64_t ms) {
  if (ms > INT_MAX) return INT_MAX;
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// The connect time-out as libssh's seconds and microseconds options; the two together never
// exceed INT_MAX milliseconds (libssh adds them up into an int) and each fits a 32-bit long.
struct SshConnectTimeout {
  long seconds;
  long microseconds;
};
inline SshConnectTimeout ToSshConnectTimeout(uint32_t ms) {
  int clamped = ToSshTimeoutMs(ms);
  return SshConnectTimeout{static_cast<long>(clamped / 1000), static_cast<long>(clamped % 1000) * 1000};
}
