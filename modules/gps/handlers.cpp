// Metric handlers. Every value is read under stateLock so that a handler never sees a
// position half updated by the reader thread.
#include <cstdint>

#include "gps_module.h"
#include "handlers.h"

namespace {

// Prints six decimal places, then lets RemoveTrailingZeroesW trim the zeroes at the end of the
// text.
void FormatDouble(wchar_t* value, double number) {
  kv_snwprintf(value, MAX_RESULT_LENGTH, L"%1.*f", 6, number);
  RemoveTrailingZeroesW(value, 2);
}

// Called only from GpsValueHandler with stateLock held, so all ten comma-separated values
// (quality, fix, latitude, longitude, accuracy, elevation, speed, direction, HDOP, timestamp) come
// from the same update.
void FormatLocationData(wchar_t* value) {
  const NmeaInfo& info = g_gps.info;
  const GeoLocation& location = g_gps.location;
  kv_snwprintf(value, MAX_RESULT_LENGTH, L"%d,%d,%f,%f,%d,%f,%f,%f,%f,%I64d", info.quality, info.fix,
               location.getLatitude(), location.getLongitude(), location.getAccuracy(), info.elevation, info.speed,
               info.direction, info.hdop, static_cast<int64_t>(location.getTimestamp()));
}

}  // namespace

// The first letter of `arg` picks the value, and case matters: 'a' is the latitude as a number,
// 'A' the latitude as text. A null `arg` or an unknown letter gives Unsupported.
MetricResult GpsValueHandler(const wchar_t*, const wchar_t* arg, wchar_t* value, ServerSession*) {
  if (arg == nullptr) return MetricResult::Unsupported;
  LockGuard lock(g_gps.stateLock);
  const NmeaInfo& info = g_gps.info;
  const GeoLocation& location = g_gps.location;
  switch (arg[0]) {
    case L'D': FormatDouble(value, info.direction); break;
    case L'E': FormatDouble(value, info.elevation); break;
    case L'F': IntegerToString(static_cast<int32_t>(info.fix), value); break;
    case L'H': FormatDouble(value, info.hdop); break;
    case L'a': FormatDouble(value, location.getLatitude()); break;
    case L'A': wcslcpy(value, location.getLatitudeAsString(), MAX_RESULT_LENGTH); break;
    // Both coordinates are read under the single lock taken above, so the two halves always belong
    // to one position.
    case L'L':
      kv_snwprintf(value, MAX_RESULT_LENGTH, L"%s %s", location.getLatitudeAsString(), location.getLongitudeAsString());
      break;
    case L'l': FormatLocationData(value); break;
    case L'o': FormatDouble(value, location.getLongitude()); break;
    case L'O': wcslcpy(value, location.getLongitudeAsString(), MAX_RESULT_LENGTH); break;
    case L'Q': IntegerToString(static_cast<int32_t>(info.quality), value); break;
    case L'S': IntegerToString(static_cast<int32_t>(info.satellitesInUse), value); break;
    case L's': IntegerToString(static_cast<int32_t>(info.satellitesInView), value); break;
    case L'X': FormatDouble(value, info.speed); break;
    case L'V': FormatDouble(value, info.vdop); break;
    default: return MetricResult::Unsupported;
  }
  return MetricResult::Success;
}

// The configured text never changes after initialisation: no lock needed.
MetricResult GpsSerialConfigHandler(const wchar_t*, const wchar_t*, wchar_t* value, ServerSession*) {
  wcslcpy(value, g_gps.serialConfig, MAX_RESULT_LENGTH);
  return MetricResult::Success;
}

// These values are atomics read without stateLock, each on its own, so the counts may come from
// slightly different moments.
MetricResult GpsHealthHandler(const wchar_t*, const wchar_t* arg, wchar_t* value, ServerSession*) {
  if (arg == nullptr) return MetricResult::Unsupported;
  switch (arg[0]) {
    case L'g': {
      const int64_t last = g_gps.lastSentenceMs.load(std::memory_order_relaxed);
      // lastSentenceMs stays -1 until a line applies a sentence, so no age exists yet and the
      // handler reports an error with a reason instead of a number.
      if (last < 0) {
        AgentSetResultReason(L"no valid sentence received yet");
        return MetricResult::Error;
      }
      // Whole seconds, truncated: a last sentence at 10000 ms read at 12999 ms gives 2. The clock
      // is monotonic, so the difference is never negative.
      IntegerToString(static_cast<uint64_t>((GpsMonotonicMs() - last) / 1000), value);
      break;
    }
    case L'c': IntegerToString(g_gps.sentencesAccepted.load(std::memory_order_relaxed), value); break;
    case L'r': IntegerToString(g_gps.linesRejected.load(std::memory_order_relaxed), value); break;
    case L'p': IntegerToString(static_cast<int32_t>(g_gps.portOpen.load(std::memory_order_relaxed) ? 1 : 0), value); break;
    default: return MetricResult::Unsupported;
  }
  return MetricResult::Success;
}
