// Serial port on POSIX termios. The port name is a device path (/dev/ttyUSB0, a pseudo-
// terminal); a name ending in ":" (COM1:) is accepted and the colon dropped.
#pragma once

#include <cstddef>
#include <string>

class Serial {
public:
  Serial();
  ~Serial();
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  bool open(const wchar_t* port);
  void close();
  bool isOpen() const { return m_fd != -1; }
  // Read time-out in milliseconds for read() and readToMark().
  void setTimeout(unsigned int ms) { m_timeout = ms; }
  // speed in bit/s (a standard rate, 50 to 2000000); dataBits 5-8; parity 0 none, 1 odd,
  // 2 even; stopBits 0 (or 1) one, 2 two; flowControl 0 none, 1 RTS/CTS, 2 XON/XOFF.
  // Valid settings are stored and applied again by open() and restart(); false for invalid
  // values (nothing stored) or when the port is not open.
  bool set(int speed, int dataBits, int parity, int stopBits, int flowControl = 0);
  // Closes and opens the port again with the stored name and settings (also after a failed
  // open); true when it is open with them. Unread bytes of the old port are dropped.
  bool restart();

  // The port is put in raw mode when opened (no echo, no line editing, no CR/LF changes).
  // Time-outs apply to each wait for data. A device that goes away (hang-up) is an error at
  // once, not a time-out. Not thread-safe: one reader thread per port.
  // Reads what arrives within the time-out; returns bytes read, 0 on time-out, -1 on error.
  int read(char* buffer, size_t size);
  // Reads until one of the null-ended `marks` has been received (or the buffer is full, or the
  // time-out passes without data). Returns the number of bytes in buffer (terminated), -1 on
  // error or time-out without data; *occurrence points at the found mark in buffer, or null.
  // Bytes after the mark stay buffered for the next call. size below 1 fails.
  // When several marks occur, the earliest one ends the text. At most size-1 bytes are read.
  int readToMark(char* buffer, int size, const char** marks, char** occurrence);
  // Writes everything; false on error or when the device takes nothing within the time-out.
  bool write(const char* data, size_t size);
  void flush();  // waits until written data has been sent

  int getFd() const { return m_fd; }
  const std::string& getDevice() const { return m_device; }  // the device path in use

private:
  bool openDevice();
  bool applySettings();

  int m_fd;
  std::string m_device;
  unsigned int m_timeout;
  int m_speed, m_dataBits, m_parity, m_stopBits, m_flowControl;
  std::string m_pending;  // bytes read past the last mark
};
