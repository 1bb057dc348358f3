// Time sources of the weather module. Everything that compares data with "now" (freshness,
// the current snapshot, data age, the forecast horizon, Bright Sky's date range) asks
// WeatherNow(), so tests can move time without waiting. The poller's cycle timing uses the
// real wall clock.
#pragma once

#include <cstdint>

using WeatherClockFunc = int64_t (*)();

// Current UNIX time in seconds, from the installed clock (the system clock by default).
int64_t WeatherNow();
// Installs a clock; null restores the system clock. Call only while no poller runs.
void SetWeatherClock(WeatherClockFunc clock);

// ISO 8601 time "YYYY-MM-DDThh:mm:ss" followed by "Z" or "+hh:mm"/"-hh:mm", to UNIX seconds.
// 0 means invalid (null, missing seconds, fractional seconds, other suffixes, a field out of
// its calendar range). Thread-safe.
int64_t ParseIsoTimestamp(const char* text);
