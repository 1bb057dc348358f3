// Serial port on POSIX termios. The descriptor is non-blocking; every wait is a poll() bounded
// by the read time-out, so a silent or vanished device never blocks the caller for longer.
#include "kv_serial.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "kv_strings.h"

// m_timeout is in milliseconds and bounds every poll() in reads and writes. An m_speed of 0 means
// set() has never succeeded, so open() and restart() leave the driver's line settings alone until
// then.
Serial::Serial() : m_fd(-1), m_timeout(5000), m_speed(0), m_dataBits(8), m_parity(0), m_stopBits(0), m_flowControl(0) {}

Serial::~Serial() { close(); }

// "COM1:" style names keep working: the trailing colon is not part of a device path.
static std::string DevicePath(const wchar_t* port) {
  char* utf8 = UTF8StringFromWideString(port);
  std::string path = utf8 != nullptr ? utf8 : "";
  free(utf8);
  // Only one trailing colon is dropped, e.g. "COM1:" becomes "COM1". A null conversion result
  // leaves the path empty, which openDevice() then refuses.
  if (!path.empty() && path.back() == ':') path.pop_back();
  return path;
}

// Raw byte stream: no echo, no line editing, no CR/LF translation, reads return at once.
static bool MakeRaw(int fd) {
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  // CLOCAL makes the line ignore modem status lines and CREAD turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  // With VMIN and VTIME both 0, read() returns at once with whatever is there. All waiting is done
  // by poll() in ReadWithTimeout() and write() instead.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool Serial::open(const wchar_t* port) {
  // Closing first also discards any bytes still pending from the previous device.
  close();
  if (port == nullptr) return false;
  // The name is kept even when the open fails, so that restart() can retry later.
  m_device = DevicePath(port);
  if (!openDevice()) return false;
  // Settings stored by an earlier set() are reapplied, but their failure does not fail the open.
  if (m_speed != 0) applySettings();  // set() reports bad settings; the port itself is usable
  return true;
}

bool Serial::openDevice() {
  if (m_device.empty()) return false;
  // O_NONBLOCK keeps both the open and later reads and writes from blocking. O_NOCTTY keeps the
  // device from becoming the process's controlling terminal.
  int fd = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return false;
  // A path that is not a terminal, or that refuses raw mode, is closed again, and m_fd stays -1.
  if (!isatty(fd) || !MakeRaw(fd)) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

void Serial::close() {
  if (m_fd != -1) {
    ::close(m_fd);
    m_fd = -1;
  }
  // Pending bytes belong to the old stream, so they are cleared even when no descriptor was open.
  m_pending.clear();
}

static speed_t SpeedConstant(int speed) {
  static const struct {
    int speed;
    speed_t constant;
  } table[] = {
      {50, B50},           {75, B75},         {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000},
  };
  for (const auto& entry : table)
    if (entry.speed == speed) return entry.constant;
  // B0 marks an unsupported speed. set() treats it as invalid, so a speed of 0 or any unlisted
  // rate is rejected.
  return B0;
}

bool Serial::set(int speed, int dataBits, int parity, int stopBits, int flowControl) {
  // Accepted values: data bits 5..8; parity 0 none, 1 odd, 2 even; stop bits 0, 1 or 2, where only
  // 2 selects two stop bits; flow control 0 none, 1 RTS/CTS, 2 XON/XOFF.
  bool valid = SpeedConstant(speed) != B0 && dataBits >= 5 && dataBits <= 8 && parity >= 0 && parity <= 2 &&
               (stopBits == 0 || stopBits == 1 || stopBits == 2) && flowControl >= 0 && flowControl <= 2;
  if (!valid) return false;
  // Values are stored even while the port is closed, so the next open() or restart() applies them.
  // The call itself still returns false then.
  m_speed = speed;
  m_dataBits = dataBits;
  m_parity = parity;
  m_stopBits = stopBits;
  m_flowControl = flowControl;
  return m_fd != -1 && applySettings();
}

bool Serial::applySettings() {
  struct termios tio;
  if (tcgetattr(m_fd, &tio) != 0) return false;
  speed_t speed = SpeedConstant(m_speed);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  // Every flag set below is cleared first, so an earlier choice of parity, size or flow control
  // never lingers.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // set() has already checked dataBits, so the index is 0..3, e.g. 7 data bits picks CS7.
  tio.c_cflag |= sizes[m_dataBits - 5];
  if (m_parity != 0) tio.c_cflag |= PARENB | (m_parity == 1 ? PARODD : 0);
  if (m_stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (m_flowControl == 1)
    tio.c_cflag |= CRTSCTS;
  else if (m_flowControl == 2)
    tio.c_iflag |= IXON | IXOFF;
  return tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

bool Serial::restart() {
  close();
  // Reopens the name kept by open(). The new descriptor comes up raw with the driver's line
  // settings, so stored settings are applied again.
  return openDevice() && (m_speed == 0 || applySettings());
}

// Waits for data up to the time-out and reads it. >0 bytes, 0 time-out, -1 error or hang-up.
static int ReadWithTimeout(int fd, char* buffer, size_t size, unsigned int timeoutMs) {
  // poll() takes an int time-out, so larger values are clamped to INT_MAX.
  int timeout = timeoutMs > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
  struct pollfd pfd = {fd, POLLIN, 0};
  for (;;) {
    int rc = poll(&pfd, 1, timeout);
    if (rc == 0) return 0;
    if (rc < 0) {
      // An interrupted poll() is restarted with the full time-out again.
      if (errno == EINTR) continue;
      return -1;
    }
    ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return static_cast<int>(n);
    // EAGAIN after POLLIN, or an interrupted read, goes back to polling.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return -1;  // end of file (device gone) or a read error
  }
}

int Serial::read(char* buffer, size_t size) {
  if (m_fd == -1 || buffer == nullptr || size == 0) return -1;
  if (size > INT_MAX) size = INT_MAX;
  // Bytes left over from readToMark() are served first and returned on their own without touching
  // the device, even when there are fewer than size.
  if (!m_pending.empty()) {
    size_t n = m_pending.size() < size ? m_pending.size() : size;
    memcpy(buffer, m_pending.data(), n);
    m_pending.erase(0, n);
    return static_cast<int>(n);
  }
  return ReadWithTimeout(m_fd, buffer, size, m_timeout);
}

// Earliest occurrence of any mark in data; on success *markLen receives its length.
static const char* FindMark(const char* data, size_t size, const char** marks, size_t* markLen) {
  const char* best = nullptr;
  for (const char** mark = marks; mark != nullptr && *mark != nullptr; mark++) {
    size_t len = strlen(*mark);
    if (len == 0) continue;
    auto* at = static_cast<const char*>(memmem(data, size, *mark, len));
    // On a tie at the same offset the longer mark wins, e.g. "\r" and "\r\n" starting at one place
    // pick "\r\n".
    if (at != nullptr && (best == nullptr || at < best || (at == best && len > *markLen))) {
      best = at;
      *markLen = len;
    }
  }
  return best;
}

int Serial::readToMark(char* buffer, int size, const char** marks, char** occurrence) {
  if (occurrence != nullptr) *occurrence = nullptr;
  if (buffer == nullptr || size < 1) return -1;
  buffer[0] = 0;
  if (m_fd == -1) return -1;
  // size includes the terminator, so at most size - 1 bytes of data are held.
  size_t capacity = static_cast<size_t>(size) - 1;
  size_t len = m_pending.size() < capacity ? m_pending.size() : capacity;
  memcpy(buffer, m_pending.data(), len);
  m_pending.erase(0, len);
  buffer[len] = 0;
  for (;;) {
    size_t markLen = 0;
    // The whole buffer is searched again after each read, so a mark that arrives split over two
    // reads is still found.
    const char* mark = FindMark(buffer, len, marks, &markLen);
    if (mark != nullptr) {
      // Example: size 16, buffer "OK\r\nAT", mark "\r\n". The mark is at 2 and end is 4, so "AT"
      // goes back to pending, the buffer becomes "OK\r\n" and 4 is returned.
      size_t end = static_cast<size_t>(mark - buffer) + markLen;
      // The bytes go to the front because pending may still hold later bytes that did not fit at
      // the start; this keeps their order.
      m_pending.insert(0, buffer + end, len - end);
      buffer[end] = 0;
      if (occurrence != nullptr) *occurrence = buffer + (mark - buffer);
      return static_cast<int>(end);
    }
    // A full buffer with no mark is returned as it is, with *occurrence left null.
    if (len == capacity) return static_cast<int>(len);
    int n = ReadWithTimeout(m_fd, buffer + len, capacity - len, m_timeout);
    if (n < 0) return -1;
    // On time-out the data gathered so far is returned, or -1 if nothing arrived at all.
    if (n == 0) return len > 0 ? static_cast<int>(len) : -1;
    len += static_cast<size_t>(n);
    buffer[len] = 0;
  }
}

bool Serial::write(const char* data, size_t size) {
  // Null data with size 0 means nothing to write, and it succeeds.
  if (m_fd == -1 || (data == nullptr && size > 0)) return false;
  int timeout = m_timeout > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(m_timeout);
  while (size > 0) {
    ssize_t n = ::write(m_fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Only EAGAIN, or a write of 0 bytes, falls through to wait for room in the output.
    if (n < 0 && errno != EAGAIN) return false;
    struct pollfd pfd = {m_fd, POLLOUT, 0};
    if (poll(&pfd, 1, timeout) <= 0) return false;  // the device does not take data within the time-out
  }
  return true;
}

void Serial::flush() {
  // tcdrain() waits until all written output has been sent; m_timeout does not bound this wait.
  if (m_fd != -1) tcdrain(m_fd);
}
