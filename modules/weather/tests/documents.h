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
