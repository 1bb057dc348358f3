/*
 * Starts and stops the linked-in weather module for tests and reads its global state. start puts a
 * [Weather] section first that sends all four service URLs to baseUrl, then appends the test's own
 * text. It keeps the loaded Config in the ModuleRun and records whether WeatherInit succeeded, so
 * stop and the destructor only call WeatherShutdown for a module that started.
 */
#include "module_test_support.h"

#include <cstring>
#include <gtest/gtest.h>

bool ModuleRun::start(const std::string& text, const std::string& baseUrl) {
  std::string full = "[Weather]\nOpenMeteoForecastURL = " + baseUrl +
                     "/v1/forecast\nOpenMeteoEnsembleURL = " + baseUrl + "/v1/ensemble\nMetNoURL = " + baseUrl +
                     "/compact\nBrightSkyURL = " + baseUrl + "/weather\n" + text;
  m_config = std::make_unique<Config>();
  std::string error;
  EXPECT_TRUE(m_config->loadText(full.c_str(), &error)) << error;
  m_started = WeatherInit(m_config.get());
  return m_started;
}

void ModuleRun::stop() {
  if (m_started) WeatherShutdown();
  m_started = false;
}

const LocationAlias* FindAlias(const wchar_t* name) {
  for (const LocationAlias& a : g_weather.aliases)
    if (wcscmp(a.name, name) == 0) return &a;
  return nullptr;
}

WeatherLocation* FindLocationByKey(const char* key) {
  // Both location lookups hold the registry lock only while searching; the returned pointer is
  // used after it is released.
  LockGuard guard(g_weather.locationsLock);
  for (WeatherLocation* l : g_weather.locations)
    if (strcmp(l->key, key) == 0) return l;
  return nullptr;
}

int LocationCount() {
  LockGuard guard(g_weather.locationsLock);
  return g_weather.locations.size();
}
