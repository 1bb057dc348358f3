// Weather services. A provider builds the request URL for a location and turns the response
// body into ForecastPoint / EnsemblePoint records; it holds no state that changes after
// construction, so the poller and handlers may use one instance from any thread.
#pragma once

#include <cstddef>

#include "kv_array.h"
#include "weather_types.h"

class WeatherProvider {
public:
  virtual ~WeatherProvider() {}

  // Fixed name ("openmeteo", "metno", "brightsky"); also the prefix of location keys.
  virtual const char* getName() const = 0;

  // Writes the forecast URL, NUL-terminated and cut to `size`; returns what snprintf returns.
  virtual int buildForecastUrl(double latitude, double longitude, int forecastDays, char* buffer,
                               size_t size) const = 0;

  // Parses `size` bytes of `data` (the byte after them must be readable and is ignored).
  // Sets both outputs to null first, then hands over a heap ForecastPoint with the current
  // conditions and/or a heap array of hourly points (unsorted); the caller owns them.
  // False when neither was produced.
  virtual bool parseForecast(const char* data, size_t size, int forecastDays, ForecastPoint** current,
                             StructArray<ForecastPoint>** hourly) const = 0;

  virtual bool supportsEnsemble() const { return false; }
  virtual int buildEnsembleUrl(double latitude, double longitude, int forecastDays, char* buffer, size_t size) const;
  // The caller owns the result; null when nothing usable came.
  virtual StructArray<EnsemblePoint>* parseEnsemble(const char* data, size_t size) const;
};

// Base URLs are "scheme://host/path" without the query. An empty override keeps the service's
// public address; users who run their own instance (and the tests) set one.
constexpr size_t WEATHER_BASE_URL_SIZE = 512;

class OpenMeteoProvider : public WeatherProvider {
public:
  // With a non-empty API key the customer hosts are used and "&apikey=" ends every URL.
  OpenMeteoProvider(const char* apiKey, const char* ensembleModel, const char* forecastBaseUrl = nullptr,
                    const char* ensembleBaseUrl = nullptr);
  ~OpenMeteoProvider() override {}

  const char* getName() const override { return "openmeteo"; }
  int buildForecastUrl(double latitude, double longitude, int forecastDays, char* buffer, size_t size) const override;
  bool parseForecast(const char* data, size_t size, int forecastDays, ForecastPoint** current,
                     StructArray<ForecastPoint>** hourly) const override;
  bool supportsEnsemble() const override { return true; }
  int buildEnsembleUrl(double latitude, double longitude, int forecastDays, char* buffer, size_t size) const override;
  StructArray<EnsemblePoint>* parseEnsemble(const char* data, size_t size) const override;

private:
  int appendApiKey(int length, char* buffer, size_t size) const;

  char m_apiKey[128];
  char m_ensembleModel[64];
  char m_forecastBaseUrl[WEATHER_BASE_URL_SIZE];
  char m_ensembleBaseUrl[WEATHER_BASE_URL_SIZE];
};

class MetNoProvider : public WeatherProvider {
public:
  explicit MetNoProvider(const char* baseUrl = nullptr);
  ~MetNoProvider() override {}

  const char* getName() const override { return "metno"; }
  int buildForecastUrl(double latitude, double longitude, int forecastDays, char* buffer, size_t size) const override;
  // Keeps the time series up to now + forecastDays days; the current output stays null.
  bool parseForecast(const char* data, size_t size, int forecastDays, ForecastPoint** current,
                     StructArray<ForecastPoint>** hourly) const override;

private:
  char m_baseUrl[WEATHER_BASE_URL_SIZE];
};

class BrightSkyProvider : public WeatherProvider {
public:
  explicit BrightSkyProvider(const char* baseUrl = nullptr);
  ~BrightSkyProvider() override {}

  const char* getName() const override { return "brightsky"; }
  int buildForecastUrl(double latitude, double longitude, int forecastDays, char* buffer, size_t size) const override;
  bool parseForecast(const char* data, size_t size, int forecastDays, ForecastPoint** current,
                     StructArray<ForecastPoint>** hourly) const override;

private:
  char m_baseUrl[WEATHER_BASE_URL_SIZE];
};

// Copies an override into `dst`, or the default when the override is null or empty.
void CopyBaseUrl(char* dst, const char* overrideUrl, const char* defaultUrl);
