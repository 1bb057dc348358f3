// Static state of the GPS module (one struct), shared by its initialisation, reader thread and handlers.
#pragma once

#include <atomic>
#include <cstdint>

#include "gps_device.h"
#include "kavori.h"
#include "kv_agent.h"
#include "nmea_parser.h"

struct GpsModuleState {
  // Configuration (config_keys.cpp has the defaults).
  int32_t uere = 32;                              // metres, multiplied by HDOP into the accuracy
  wchar_t serialConfig[GPS_CONFIG_LENGTH] = L"";  // "/GPS/Device" as configured
  Serial port;
  Mutex stateLock{MutexType::RECURSIVE};  // guards info and location
  NmeaInfo info{};
  GeoLocation location;
  KvThread* readerThread = nullptr;

  // Health, written by the reader thread without stateLock and read by handlers: relaxed
  // atomics, since each value stands alone.
  std::atomic<uint64_t> sentencesAccepted{0};  // sentences applied to info
  std::atomic<uint64_t> linesRejected{0};      // non-empty lines that applied nothing
  std::atomic<int64_t> lastSentenceMs{-1};     // GpsMonotonicMs() of the last applied sentence; -1 none yet
  std::atomic<bool> portOpen{false};
};

// Milliseconds of a monotonic clock: the age of the last sentence must not jump with the
// wall clock.
int64_t GpsMonotonicMs();

extern GpsModuleState g_gps;

constexpr const wchar_t* GPS_LOG_TAG = L"gps";

// Checks the [GPS] section (unknown keys, keys given twice, values that do not convert: warnings)
// and reads it into g_gps; false when Device is not given (config_keys.cpp).
bool LoadGpsConfig(const Config* config);
const ConfigKeyRule* GpsConfigKeys();  // the table, for the README's check

// The reader thread's body: reads the port line by line until the agent shuts down.
void GpsReaderThread();

