// Starting the weather module (linked in) with a configuration text, for the tests that need
// the registry and the handlers. Services point at a closed loopback port unless the test
// gives base URLs of its own, so no test ever reaches a real weather service.
#pragma once

#include <memory>
#include <string>

#include "kavori.h"
#include "weather_module.h"

class ModuleRun {
public:
  // `text` is the [Weather] section body (and any further sections); returns init's result.
  bool start(const std::string& text, const std::string& baseUrl = "https://127.0.0.1:1");
  void stop();
  ~ModuleRun() { stop(); }
  bool started() const { return m_started; }

private:
  std::unique_ptr<Config> m_config;
  bool m_started = false;
};

// The alias of that name, or null.
const LocationAlias* FindAlias(const wchar_t* name);
// The registry entry with that key, or null.
WeatherLocation* FindLocationByKey(const char* key);
int LocationCount();
