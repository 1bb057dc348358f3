// Service documents built around a given time, shaped like the real services' answers.
#pragma once

#include <cstdint>
#include <string>

// Open-Meteo forecast with "current" at currentTime (0: none) and `hours` hourly values from
// firstHour on.
std::string OpenMeteoForecastDocument(int64_t currentTime, int64_t firstHour, int hours, double baseTemperature = 10);
// Open-Meteo ensemble with control plus `members` - 1 numbered members for both variables.
std::string OpenMeteoEnsembleDocument(int64_t firstHour, int hours, int members);
// MET Norway compact with `hours` hourly steps from firstHour on.
std::string MetNoDocument(int64_t firstHour, int hours, double baseTemperature = 10);
// Bright Sky weather records with `hours` hourly records from firstHour on.
std::string BrightSkyDocument(int64_t firstHour, int hours, double baseTemperature = 10);
// "2024-06-01T12:00:00Z"
std::string IsoTime(int64_t t, const char* suffix = "Z");

// Hourly points for tests whose module runs on the real clock (kvhost, the loaded module).
// The points sit half an hour off the moment the series was anchored, so the latest point at
// or before now is point 0 wherever the clock stands in the hour, and a provider's current
// conditions from a minute ago are newer than it, for the 30 minutes a test may take. Series
// aligned to "this hour" instead let the hourly point replace the current conditions in the
// first minutes of every hour.
class HourlySeries {
public:
  explicit HourlySeries(int64_t anchor) : m_anchor(anchor) {}
  int64_t point(int k) const { return m_anchor - 1800 + static_cast<int64_t>(k) * 3600; }

private:
  int64_t m_anchor;
};
