/*
 * Builds JSON text shaped like the answers of the Open-Meteo forecast and ensemble, MET Norway and
 * Bright Sky services, for tests that feed them to the parsers. Every series starts at firstHour
 * and steps 3600 seconds per row. Values are computed from the row index, and for ensembles from
 * the member index too, so tests can predict each one and tell rows apart. Number formats every
 * float with two decimals, and IsoTime writes Unix seconds as UTC text. The documents are
 * assembled by concatenation, with a comma before every array element except the first.
 */
#include "documents.h"

#include <cstdio>
#include <ctime>

namespace {

// Always two decimals, so 5 becomes "5.00" and 0.3 becomes "0.30".
std::string Number(double v) {
  char text[32];
  snprintf(text, sizeof(text), "%.2f", v);
  return text;
}

// A value per hour that changes with the hour, so that rows can be told apart.
double Temperature(double base, int hour) { return base + hour * 0.5; }

}  // namespace

// gmtime_r breaks the time down in UTC into a local struct. tm_year counts from 1900 and tm_mon
// from 0, hence the offsets. For example, t = 3661 gives a time part of "01:01:01" followed by the
// suffix.
std::string IsoTime(int64_t t, const char* suffix) {
  time_t tt = static_cast<time_t>(t);
  struct tm b;
  gmtime_r(&tt, &b);
  char text[40];
  snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d%s", b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour,
           b.tm_min, b.tm_sec, suffix);
  return text;
}

std::string OpenMeteoForecastDocument(int64_t currentTime, int64_t firstHour, int hours, double base) {
  std::string doc = R"({"latitude": 52.52, "longitude": 13.419998, "generationtime_ms": 0.08, "utc_offset_seconds": 0,
 "timezone": "GMT", "timezone_abbreviation": "GMT", "elevation": 38.0,)";
  // A currentTime of 0 leaves out both "current" blocks. The current temperature is base - 1, so
  // it never equals hour 0 of the hourly series.
  if (currentTime != 0) {
    doc += R"( "current_units": {"time": "unixtime", "interval": "seconds", "temperature_2m": "°C"},
 "current": {"time": )" +
           std::to_string(currentTime) + R"(, "interval": 900, "temperature_2m": )" + Number(base - 1) +
           R"(, "relative_humidity_2m": 71, "cloud_cover": 40, "wind_speed_10m": 9.4, "precipitation": 0.00,
   "shortwave_radiation": 312.0, "direct_radiation": 201.0},)";
  }
  // One string per hourly variable, all filled in the same pass, so every array gets exactly
  // `hours` entries.
  std::string time, temperature, humidity, cloud, wind, precipitation, shortwave, direct;
  for (int h = 0; h < hours; h++) {
    const char* sep = h == 0 ? "" : ",";
    time += sep + std::to_string(firstHour + h * 3600);
    temperature += sep + Number(Temperature(base, h));
    humidity += sep + std::to_string(60 + h % 30);
    // Mod 101 keeps cloud cover within 0..100. For example, h = 15 gives 105 % 101 = 4.
    cloud += sep + std::to_string((h * 7) % 101);
    wind += sep + Number(5 + h % 10);
    // Any hour with h % 5 == 3 is a JSON null, otherwise (h % 4) * 0.1. So h = 3 gives null and h
    // = 2 gives "0.20".
    precipitation += sep + std::string(h % 5 == 3 ? "null" : Number(h % 4 * 0.1));
    // Radiation is zero for the first six hours of each 24-hour cycle. For example, h = 30 gives h
    // % 24 = 6, so 106.00 shortwave and 56.00 direct.
    shortwave += sep + Number(h % 24 < 6 ? 0 : 100 + h % 24);
    direct += sep + Number(h % 24 < 6 ? 0 : 50 + h % 24);
  }
  doc += R"( "hourly_units": {"time": "unixtime", "temperature_2m": "°C"}, "hourly": {"time": [)" + time +
         "], \"temperature_2m\": [" + temperature + "], \"relative_humidity_2m\": [" + humidity +
         "], \"cloud_cover\": [" + cloud + "], \"wind_speed_10m\": [" + wind + "], \"precipitation\": [" +
         precipitation + "], \"shortwave_radiation\": [" + shortwave + "], \"direct_radiation\": [" + direct + "]}}";
  return doc;
}

std::string OpenMeteoEnsembleDocument(int64_t firstHour, int hours, int members) {
  std::string doc = R"({"latitude": 52.5, "longitude": 13.5, "generationtime_ms": 3.1, "utc_offset_seconds": 0,
 "timezone": "GMT", "timezone_abbreviation": "GMT", "elevation": 38.0,
 "hourly_units": {"time": "unixtime", "shortwave_radiation": "W/m²", "temperature_2m": "°C"}, "hourly": {"time": [)";
  for (int h = 0; h < hours; h++) doc += (h ? "," : "") + std::to_string(firstHour + h * 3600);
  doc += "]";
  // For each variable, member 0 uses the bare variable name (the control) and members 1 and up get
  // "_memberNN". So members = 3 yields the control plus _member01 and _member02.
  for (const char* variable : {"shortwave_radiation", "temperature_2m"}) {
    bool solar = variable[0] == 's';
    for (int m = 0; m < members; m++) {
      char key[64];
      if (m == 0)
        snprintf(key, sizeof(key), "%s", variable);
      else
        snprintf(key, sizeof(key), "%s_member%02d", variable, m);
      doc += std::string(", \"") + key + "\": [";
      for (int h = 0; h < hours; h++) {
        // Worked case for m = 2, h = 10: solar is 200 + 20 + 10 = 230.00, and temperature is 12 +
        // 0.2 + 2.5 = 14.70.
        double value = solar ? (h % 24 < 6 ? 0 : 200 + 10 * m + h % 24) : 12 + 0.1 * m + 0.25 * (h % 24);
        doc += (h ? "," : "") + Number(value);
      }
      doc += "]";
    }
  }
  // Closes the "hourly" object and the root object.
  return doc + "}}";
}

// updated_at is the first step's time. Each step carries an ISO time ending in "Z", a temperature
// from Temperature() and a cloud fraction of h * 3 % 101. Everything else is fixed.
std::string MetNoDocument(int64_t firstHour, int hours, double base) {
  std::string doc = R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [10.7522, 59.9139, 12]},
 "properties": {"meta": {"updated_at": ")" +
                    IsoTime(firstHour) +
                    R"(", "units": {"air_temperature": "celsius", "wind_speed": "m/s"}}, "timeseries": [)";
  for (int h = 0; h < hours; h++) {
    doc += std::string(h ? "," : "") + "\n  {\"time\": \"" + IsoTime(firstHour + h * 3600) +
           R"(", "data": {"instant": {"details": {"air_pressure_at_sea_level": 1012.1, "air_temperature": )" +
           Number(Temperature(base, h)) + R"(, "cloud_area_fraction": )" + std::to_string(h * 3 % 101) +
           R"(, "relative_humidity": 70.2, "wind_from_direction": 180.0, "wind_speed": 2.5}},
   "next_1_hours": {"summary": {"symbol_code": "cloudy"}, "details": {"precipitation_amount": 0.4}},
   "next_6_hours": {"summary": {"symbol_code": "rain"}, "details": {"precipitation_amount": 2.0}}}})";
  }
  // Closes the timeseries array, "properties" and the root.
  return doc + "]}}";
}

// Bright Sky timestamps end in "+00:00" instead of "Z". Every record points at the single entry of
// the "sources" array through its source_id.
std::string BrightSkyDocument(int64_t firstHour, int hours, double base) {
  std::string doc = "{\"weather\": [";
  for (int h = 0; h < hours; h++) {
    doc +=
        std::string(h ? "," : "") + "\n  {\"timestamp\": \"" + IsoTime(firstHour + h * 3600, "+00:00") +
        R"(", "source_id": 238685, "precipitation": 0.1, "pressure_msl": 1011.9, "sunshine": 30.0, "temperature": )" +
        Number(Temperature(base, h)) +
        R"(, "wind_direction": 240, "wind_speed": 12.2, "cloud_cover": 62, "dew_point": 9.1, "relative_humidity": 66,
   "visibility": 40000, "wind_gust_direction": 250, "wind_gust_speed": 25.9, "condition": "dry",
   "precipitation_probability": 20, "solar": 0.25, "icon": "partly-cloudy-day"})";
  }
  return doc + R"(], "sources": [{"id": 238685, "dwd_station_id": "00433", "observation_type": "forecast",
 "lat": 52.4675, "lon": 13.4021, "height": 48.0, "station_name": "Berlin-Tempelhof", "distance": 5930.0}]})";
}
