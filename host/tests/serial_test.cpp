// Serial port over a real pseudo-terminal pair: the test plays the device on the master side.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "kv_serial.h"
#include "kv_threads.h"
#include "temp_dir.h"

namespace {

const char* LINE_MARKS[] = {"\r\n", nullptr};

class SerialTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_temp.ok());
    m_dir = m_temp.path();
    m_link = m_dir + "/gps0";
    ASSERT_TRUE(newDevice());
  }
  void TearDown() override {
    m_port.close();
    closeDevice();
  }

  // A fresh pty pair behind the stable name m_link, as a re-plugged USB receiver would be.
  bool newDevice() {
    char name[256];
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return false;
    unlink(m_link.c_str());
    return symlink(name, m_link.c_str()) == 0;
  }
  void closeDevice() {
    if (m_master != -1) close(m_master);
    if (m_slave != -1) close(m_slave);
    m_master = m_slave = -1;
  }
  bool openPort(unsigned int timeoutMs = 200) {
    std::wstring name(m_link.begin(), m_link.end());
    name += L":";  // "COM1:" style names are accepted
    if (!m_port.open(name.c_str())) return false;
    m_port.setTimeout(timeoutMs);
    return true;
  }
  void send(const std::string& data) {
    ASSERT_EQ(write(m_master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // What the device side received within ms milliseconds.
  std::string received(int ms) {
    std::string data;
    struct pollfd pfd = {m_master, POLLIN, 0};
    char buffer[256];
    while (poll(&pfd, 1, ms) > 0) {
      ssize_t n = read(m_master, buffer, sizeof(buffer));
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }
  // readToMark into a buffer of `size`; returns the text ("<n>" for failures) and the mark offset.
  std::string readLine(int size, int* markAt, const char** marks = LINE_MARKS) {
    std::string buffer(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
    char* occurrence = reinterpret_cast<char*>(1);
    int n = m_port.readToMark(&buffer[0], size, marks, &occurrence);
    *markAt = occurrence != nullptr ? static_cast<int>(occurrence - &buffer[0]) : -1;
    if (n < 1) return "<" + std::to_string(n) + ">";
    EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
    return buffer.substr(0, static_cast<size_t>(n));
  }

  kvtest::TempDir m_temp{"kvserial"};
  std::string m_dir, m_link;
  int m_master = -1, m_slave = -1;
  Serial m_port;
};

TEST_F(SerialTest, MarkSplitAcrossWritesAndLinesSplitAcrossCalls) {
  ASSERT_TRUE(openPort(2000));
  KvThread* device = ThreadCreateEx([this] {
    for (const char* part : {"$GPGGA,1", "23\r", "\n$GPRMC,", "4\r\n"}) {
      ThreadSleepMs(30);
      send(part);
    }
  });
  int mark;
  EXPECT_EQ(readLine(128, &mark), "$GPGGA,123\r\n");
  EXPECT_EQ(mark, 10);
  EXPECT_EQ(readLine(128, &mark), "$GPRMC,4\r\n");
  EXPECT_EQ(mark, 8);
  ThreadJoin(device);
}

TEST_F(SerialTest, SeveralLinesInOneWriteComeOutOneByOneInRawMode) {
  ASSERT_TRUE(openPort());
  send("A\r\nBB\r\nCCC\r\nrest");
  int mark;
  EXPECT_EQ(readLine(128, &mark), "A\r\n");
  EXPECT_EQ(mark, 1);
  EXPECT_EQ(readLine(128, &mark), "BB\r\n");
  EXPECT_EQ(readLine(128, &mark), "CCC\r\n");
  // Time-out with data but without a mark: the data, and no mark.
  EXPECT_EQ(readLine(128, &mark), "rest");
  EXPECT_EQ(mark, -1);
  // Time-out without data.
  EXPECT_EQ(readLine(128, &mark), "<-1>");
  EXPECT_EQ(mark, -1);
  // A raw port echoes nothing back to the device.
  EXPECT_EQ(received(50), "");
}

TEST_F(SerialTest, FullBufferReturnsWhatFitsAndKeepsTheRest) {
  ASSERT_TRUE(openPort());
  send("0123456789ABCDEF\r\nnext\r\n");
  int mark;
  EXPECT_EQ(readLine(8, &mark), "0123456");  // size - 1 bytes and the terminator
  EXPECT_EQ(mark, -1);
  EXPECT_EQ(readLine(8, &mark), "789ABCD");
  EXPECT_EQ(readLine(8, &mark), "EF\r\n");
  EXPECT_EQ(mark, 2);
  EXPECT_EQ(readLine(8, &mark), "next\r\n");
  // Bytes left after a mark are what read() returns first.
  send("xy\r\nz");
  EXPECT_EQ(readLine(8, &mark), "xy\r\n");
  char buffer[8];
  ASSERT_EQ(m_port.read(buffer, sizeof(buffer)), 1);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(m_port.read(buffer, sizeof(buffer)), 0);  // time-out
}

TEST_F(SerialTest, EarliestOfSeveralMarksWinsAndBadSizesFail) {
  ASSERT_TRUE(openPort());
  const char* marks[] = {"\n", "\r\n", "", "*", nullptr};
  send("ab\r\ncd\nef*g\r\n");
  int mark;
  EXPECT_EQ(readLine(64, &mark, marks), "ab\r\n");
  EXPECT_EQ(mark, 2);
  EXPECT_EQ(readLine(64, &mark, marks), "cd\n");
  EXPECT_EQ(readLine(64, &mark, marks), "ef*");
  EXPECT_EQ(readLine(64, &mark, marks), "g\r\n");
  EXPECT_EQ(readLine(0, &mark), "<-1>");
  EXPECT_EQ(mark, -1);
  EXPECT_EQ(readLine(-5, &mark), "<-1>");
  // Size 1 holds only the terminator: nothing can be read into it.
  send("q\r\n");
  EXPECT_EQ(readLine(1, &mark), "<0>");
  EXPECT_EQ(readLine(64, &mark), "q\r\n");
}

// The pty driver always reports 8 data bits without parity, whatever was asked for; speed,
// stop bits and the raw-mode flags are what it keeps, so those are checked here.
TEST_F(SerialTest, SettingsReachTheTerminal) {
  ASSERT_TRUE(openPort());
  struct Case {
    int speed, data, parity, stop;
    speed_t baud;
    bool cstopb;
  };
  const Case cases[] = {
      {4800, 8, 0, 0, B4800, false},  {9600, 7, 2, 0, B9600, false},   {115200, 8, 1, 2, B115200, true},
      {19200, 5, 0, 2, B19200, true}, {38400, 6, 0, 1, B38400, false},  // 1 is taken as one stop bit, too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    ASSERT_TRUE(m_port.set(c.speed, c.data, c.parity, c.stop, 0));
    struct termios tio;
    ASSERT_EQ(tcgetattr(m_slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.baud);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
  }
  EXPECT_FALSE(m_port.set(12345, 8, 0, 0, 0));
  EXPECT_FALSE(m_port.set(9600, 9, 0, 0, 0));
  EXPECT_FALSE(m_port.set(9600, 4, 0, 0, 0));
  EXPECT_FALSE(m_port.set(9600, 8, 3, 0, 0));
  EXPECT_FALSE(m_port.set(9600, 8, 0, 3, 0));
  EXPECT_FALSE(m_port.set(9600, 8, 0, 0, 7));
}

TEST_F(SerialTest, WritesReachTheDevice) {
  ASSERT_TRUE(openPort());
  ASSERT_TRUE(m_port.write("$PMTK220,1000*1F\r\n", 18));
  m_port.flush();
  EXPECT_EQ(received(100), "$PMTK220,1000*1F\r\n");
}

TEST_F(SerialTest, RestartReopensARepluggedWithItsSettings) {
  ASSERT_TRUE(openPort(2000));
  ASSERT_TRUE(m_port.set(9600, 7, 2, 2, 0));
  send("old\r\n");
  int mark;
  EXPECT_EQ(readLine(128, &mark), "old\r\n");

  // The device goes away: reads fail instead of waiting, reopening fails while it is gone.
  send("lost");
  closeDevice();
  uint64_t start = GetMonotonicClockMs();
  EXPECT_EQ(readLine(128, &mark), "<-1>");
  EXPECT_LT(GetMonotonicClockMs() - start, 1900u) << "a hang-up must not look like a quiet line";
  EXPECT_FALSE(m_port.restart());
  EXPECT_FALSE(m_port.isOpen());

  // It comes back under the same name: restart opens it and applies the stored settings.
  ASSERT_TRUE(newDevice());
  ASSERT_TRUE(m_port.restart());
  struct termios tio;
  ASSERT_EQ(tcgetattr(m_slave, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  send("new\r\n");
  EXPECT_EQ(readLine(128, &mark), "new\r\n");  // nothing of the old device is left over
}

TEST_F(SerialTest, OpenRefusesWhatIsNoTerminal) {
  Serial port;
  EXPECT_FALSE(port.restart());  // never opened: nothing to reopen
  EXPECT_FALSE(port.open(L"/nonexistent/ttyUSB0"));
  EXPECT_FALSE(port.isOpen());
  std::string file = m_dir + "/plain";
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_NE(fd, -1);
  close(fd);
  std::wstring wide(file.begin(), file.end());
  EXPECT_FALSE(port.open(wide.c_str()));
  EXPECT_FALSE(port.open(L""));
  EXPECT_FALSE(port.open(nullptr));
  unlink(file.c_str());
  char buffer[4];
  int mark;
  EXPECT_EQ(port.read(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(port.readToMark(buffer, 4, LINE_MARKS, nullptr), -1);
  EXPECT_FALSE(port.write("x", 1));
  (void)mark;
}

}  // namespace
