// The serial reader thread: one line at a time into the NMEA parser, the position rebuilt
// after every line that changed the state, and the port reopened after any read failure
// (a silent receiver included), until the agent shuts down.
#include <chrono>
#include <cstring>
#include <ctime>

#include "gps_module.h"

namespace {

constexpr uint32_t kRetryMs = 30;
constexpr int kLineSize = 128;  // NMEA sentences are at most 82 characters
const char* kLineMarks[] = {"\r\n", nullptr};

// Called with stateLock held, after a line applied at least one sentence.
void UpdateLocation() {
  const NmeaInfo& info = g_gps.info;
  g_gps.location = GeoLocation(GL_GPS, NmeaToDegrees(info.latitude), NmeaToDegrees(info.longitude),
                               GpsAccuracy(g_gps.uere, info.hdop), time(nullptr));
}

// Reopens the port until it works; false when the agent shuts down meanwhile. `unavailable`
// tells whether the port could not be opened last time, so that its return gets one line at
// information level (the retries themselves are debug messages, many per second).
bool ReopenPort(bool* unavailable) {
  while (!g_gps.port.restart()) {
    g_gps.portOpen.store(false, std::memory_order_relaxed);
    *unavailable = true;
    kvlog_debug_tag(GPS_LOG_TAG, 7, L"Cannot open GPS receiver serial port");
    if (SleepAndCheckForShutdownEx(kRetryMs)) return false;
  }
  if (*unavailable)
    kvlog_write_tag(KVLOG_INFO, GPS_LOG_TAG, L"GPS receiver serial port %hs reopened", g_gps.port.getDevice().c_str());
  *unavailable = false;
  g_gps.portOpen.store(true, std::memory_order_relaxed);
  return true;
}

// Reads lines until a read fails (true: reopen the port) or the agent shuts down (false).
bool ReadLines(NmeaParser* parser) {
  char line[kLineSize];
  for (;;) {
    if (SleepAndCheckForShutdownEx(0)) {
      SleepAndCheckForShutdownEx(kRetryMs);
      return false;
    }
    char* mark = nullptr;
    if (g_gps.port.readToMark(line, kLineSize, kLineMarks, &mark) < 1) {
      kvlog_debug_tag(GPS_LOG_TAG, 8, L"GPS receiver serial port read failure");
      return !SleepAndCheckForShutdownEx(kRetryMs);
    }
    if (mark == nullptr) continue;  // no line end within the buffer: not a sentence
    LockGuard lock(g_gps.stateLock);
    const int length = static_cast<int>(strlen(line));
    const int applied = ParseNmea(parser, line, length, &g_gps.info);
    if (applied > 0) {
      UpdateLocation();
      g_gps.sentencesAccepted.fetch_add(static_cast<uint64_t>(applied), std::memory_order_relaxed);
      g_gps.lastSentenceMs.store(GpsMonotonicMs(), std::memory_order_relaxed);
    } else if (length > 2) {  // more than the line end
      g_gps.linesRejected.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace

int64_t GpsMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void GpsReaderThread() {
  kvlog_debug_tag(GPS_LOG_TAG, 3, L"GPS poller thread started");
  {
    LockGuard lock(g_gps.stateLock);
    ResetNmeaInfo(&g_gps.info);
  }
  NmeaParser parser{};
  if (InitNmeaParser(&parser, NMEA_DEFAULT_BUFFER_SIZE) && !SleepAndCheckForShutdownEx(kRetryMs)) {
    bool unavailable = !g_gps.port.isOpen();  // initialisation could not open it
    while (ReopenPort(&unavailable) && ReadLines(&parser)) {
    }
  }
  DestroyNmeaParser(&parser);
  kvlog_debug_tag(GPS_LOG_TAG, 3, L"GPS poller thread stopped");
}
