// Module configuration, aliases, the location registry and ResolveLocation.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kv_agent.h"
#include "module_test_support.h"
#include "readme_keys.h"
#include "weather_module.h"
#include "test_support.h"

namespace {

// `first` was logged at `severity` and the very next message is `second`, at the same severity.
bool FollowedBy(const LogCapture& log, const std::wstring& first, const std::wstring& second, int severity) {
  // Only the first entry matching `first` and `severity` is checked. A later match is never tried,
  // and `i + 1 < size()` keeps an empty or one-entry log from indexing past the end.
  std::vector<LogCapture::Entry> entries = log.entries();
  for (size_t i = 0; i + 1 < entries.size(); i++) {
    if (entries[i].text == first && entries[i].severity == severity)
      return entries[i + 1].text == second && entries[i + 1].severity == severity;
  }
  return false;
}

}  // namespace

// Expected values after clamping. PollInterval 0 or 30 becomes 60. ForecastDays 0 or -3 becomes 1,
// and 17 becomes 16. RequestTimeout is given in seconds: 5 gives 5000 ms, and 4000000 is capped at
// 2147483 s, which is 2147483000 ms and stays within int32_t.
TEST(WeatherConfig, NumericSettingsAndTheirLimits) {
  struct Case {
    const char* text;
    uint32_t pollInterval;
    int forecastDays;
    bool ensemble;
    int32_t timeoutMs;
  } cases[] = {
      {"", 900, 2, false, 30000},
      {"PollInterval = 0\nForecastDays = 0\nRequestTimeout = 5\n", 60, 1, false, 5000},
      {"PollInterval = 30\nForecastDays = -3\nEnableEnsemble = yes\n", 60, 1, true, 30000},
      {"PollInterval = 60\nForecastDays = 17\nEnableEnsemble = off\n", 60, 16, false, 30000},
      {"PollInterval = 61\nForecastDays = 16\nEnableEnsemble = true\n", 61, 16, true, 30000},
      // No limit at all would let one stuck request hold up shutdown for ever.
      {"RequestTimeout = 0\n", 900, 2, false, 30000},
      {"RequestTimeout = 4000000\n", 900, 2, false, 2147483000},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    ASSERT_TRUE(run.start(c.text)) << c.text;
    EXPECT_EQ(g_weather.pollInterval, c.pollInterval) << c.text;
    EXPECT_EQ(g_weather.forecastDays, c.forecastDays) << c.text;
    EXPECT_EQ(g_weather.ensembleEnabled, c.ensemble) << c.text;
    EXPECT_EQ(g_weather.fetchSettings->timeoutMs, c.timeoutMs) << c.text;
  }
}

// The default age 172800 is 2 × 24 × 3600. The cap 3153600000 is 36500 days of 86400 s.
TEST(WeatherConfig, CacheSettings) {
  struct Case {
    const char* text;
    const char* directory;
    int64_t maxAge;
  } cases[] = {
      {"", "", 172800},
      {"CacheDirectory = /tmp/kv-weather-config-test\nCacheMaxAge = 3600\n", "/tmp/kv-weather-config-test", 3600},
      {"CacheMaxAge = 0\n", "", 172800},  // like RequestTimeout: no value that disables serving by accident
      {"CacheMaxAge = 18446744073709551615\n", "", 3153600000},  // stays a valid age
  };
  for (const Case& c : cases) {
    ModuleRun run;
    ASSERT_TRUE(run.start(c.text)) << c.text;
    EXPECT_STREQ(g_weather.cacheDirectory, c.directory) << c.text;
    EXPECT_EQ(g_weather.cacheMaxAge, c.maxAge) << c.text;
  }
  // Removes the directory named in the second case, in case that run created it.
  rmdir("/tmp/kv-weather-config-test");
}

// Three runs: explicit values, defaults with an empty configuration, and a start that fails
// because the default provider is unknown.
TEST(WeatherConfig, DefaultProviderUserAgentAndServiceSettings) {
  {
    LogCapture log;
    ModuleRun run;
    ASSERT_TRUE(
        run.start("Provider = METNO\nUserAgent = ops@example.org\nCACertificate = /etc/ca.pem\n"
                  "MaxResponseSize = 1000\n"));
    EXPECT_STREQ(g_weather.defaultProvider->getName(), "metno");
    // Providers keep their fixed order whichever one is the default.
    ASSERT_EQ(g_weather.providers.size(), 3);
    EXPECT_STREQ(g_weather.providers.get(0)->getName(), "openmeteo");
    EXPECT_STREQ(g_weather.providers.get(1)->getName(), "metno");
    EXPECT_STREQ(g_weather.providers.get(2)->getName(), "brightsky");
    EXPECT_STREQ(g_weather.fetchSettings->userAgent, "ops@example.org");
    EXPECT_STREQ(g_weather.fetchSettings->caFile, "/etc/ca.pem");
    EXPECT_EQ(g_weather.fetchSettings->maxResponseSize, 1000u);
    EXPECT_TRUE(
        log.has(L"Weather subagent initialized (0 configured locations, default provider metno, ensemble disabled)",
                KVLOG_INFO, 0));
    run.stop();
    // The poller start and stop messages are looked for only after `stop()`.
    EXPECT_TRUE(log.has(L"Weather subagent shutdown completed", KVLOG_DEBUG, 2));
    EXPECT_TRUE(log.has(L"Poller thread started (interval=900 s)", KVLOG_DEBUG, 2));
    EXPECT_TRUE(log.has(L"Poller thread stopped", KVLOG_DEBUG, 2));
  }
  {
    ModuleRun run;
    ASSERT_TRUE(run.start(""));
    EXPECT_STREQ(g_weather.defaultProvider->getName(), "openmeteo");
    EXPECT_STREQ(g_weather.fetchSettings->userAgent, "Kavori Agent/" KV_AGENT_VERSION_STRING_A);
    EXPECT_STREQ(g_weather.fetchSettings->caFile, "");
    EXPECT_EQ(g_weather.fetchSettings->maxResponseSize, 16u * 1024 * 1024);
  }
  {
    LogCapture log;
    ModuleRun run;
    // A failed start leaves no providers, aliases, locations or poller, even though a location was
    // configured.
    EXPECT_FALSE(run.start("Provider = foo\nLocation = Home: 1, 2\n"));
    EXPECT_TRUE(FollowedBy(log, L"Unknown weather provider \"foo\" configured as default",
                           L"Valid weather providers: openmeteo, metno, brightsky", KVLOG_ERROR));
    EXPECT_TRUE(g_weather.providers.isEmpty());
    EXPECT_TRUE(g_weather.aliases.isEmpty());
    EXPECT_EQ(LocationCount(), 0);
    EXPECT_EQ(g_weather.poller, nullptr);
  }
}

TEST(WeatherConfig, InlineLocations) {
  LogCapture log;
  ModuleRun run;
  ASSERT_TRUE(
      run.start("Location = Home: 56.95, 24.11\n"
                "Location = Cabin : 56.95 ,24.11\n"
                "Location = Bad 56.95, 24.11\n"
                "Location = : 1, 2\n"
                "Location = X: 91, 0\n"
                "Location = Y: -90, 180\n"
                "Location = A: 1, 1\n"
                "Location = A: 2, 2\n"
                "Location = 0123456789012345678901234567890123456789012345678901234567890123456789: 3, 3\n"));
  // Each warning is followed by the place of the value (after the five lines of the test set-up).
  EXPECT_TRUE(FollowedBy(log, L"Ignoring malformed location \"Bad 56.95, 24.11\" (expected \"name: lat, lon\")",
                         L"Weather/Location at line 8 skipped", KVLOG_WARNING));
  EXPECT_TRUE(FollowedBy(log, L"Ignoring location with invalid coordinates: : 1, 2", L"Weather/Location at line 9 skipped",
                         KVLOG_WARNING));
  EXPECT_TRUE(FollowedBy(log, L"Ignoring location with invalid coordinates: X: 91, 0",
                         L"Weather/Location at line 10 skipped", KVLOG_WARNING));

  // The 70-character name is kept as its first 63 characters. The second A takes the first A's
  // place in the alias order, with the new coordinates.
  ASSERT_EQ(g_weather.aliases.size(), 5);
  const wchar_t* order[] = {L"Home", L"Cabin", L"Y", L"A",
                            L"012345678901234567890123456789012345678901234567890123456789012"};
  for (int i = 0; i < 5; i++) EXPECT_STREQ(g_weather.aliases.get(i)->name, order[i]);
  EXPECT_DOUBLE_EQ(FindAlias(L"A")->latitude, 2);
  EXPECT_DOUBLE_EQ(FindAlias(L"Y")->longitude, 180);
  EXPECT_EQ(FindAlias(L"Home")->provider, g_weather.defaultProvider);

  // Home and Cabin share one location, which keeps the first name.
  WeatherLocation* home = FindLocationByKey("openmeteo:56.9500,24.1100");
  ASSERT_NE(home, nullptr);
  EXPECT_STREQ(home->name, L"Home");
  // X, Bad and the nameless entry register nothing. Cabin shares Home's location.
  EXPECT_EQ(LocationCount(), 5);  // Home, Y, A at 1,1 (registered before being replaced), A at 2,2, long name
  EXPECT_TRUE(log.has(L"Location Home registered (openmeteo:56.9500,24.1100)", KVLOG_DEBUG, 4));
  EXPECT_TRUE(log.has(L"Location Home configured (56.950000, 24.110000, provider openmeteo)", KVLOG_DEBUG, 3));
  EXPECT_TRUE(
      log.has(L"Weather subagent initialized (5 configured locations, default provider openmeteo, ensemble disabled)",
              KVLOG_INFO, 0));
}

// Line numbers continue from the set-up: Office 6, Home 7, UserAgent 8, [Office] 9, [NoLon] 13,
// [Far] 15, [Odd] 18.
TEST(WeatherConfig, LocationBlocks) {
  LogCapture log;
  ModuleRun run;
  ASSERT_TRUE(
      run.start("Location = Office: 10, 10\n"
                "Location = Home: 1, 1\n"
                "UserAgent = tests@example.org\n"
                "[Weather/Location/Office]\nLatitude = 52.52\nLongitude = 13.405\nProvider = BrightSky\n"
                "[Weather/Location/NoLon]\nLatitude = 1\n"
                "[Weather/Location/Far]\nLatitude = 95\nLongitude = 10\n"
                "[Weather/Location/Odd]\nLatitude = 1\nLongitude = 2\nProvider = darksky\n"
                "[Weather/Location/Oslo]\nLatitude = 59.9139\nLongitude = 10.7522\nProvider = metno\n"));
  EXPECT_TRUE(FollowedBy(log, L"Location block NoLon has no Latitude/Longitude; ignored",
                         L"[Weather/Location/NoLon] at line 13 skipped", KVLOG_WARNING));
  EXPECT_TRUE(FollowedBy(log, L"Location block Far has invalid coordinates (95, 10); ignored",
                         L"[Weather/Location/Far] at line 15 skipped", KVLOG_WARNING));
  // For Odd, three messages follow one another: the unknown provider, the list of valid providers,
  // and the skipped block.
  EXPECT_TRUE(FollowedBy(log, L"Valid weather providers: openmeteo, metno, brightsky",
                         L"[Weather/Location/Odd] at line 18 skipped", KVLOG_WARNING));
  EXPECT_TRUE(FollowedBy(log, L"Unknown weather provider \"darksky\" for location Odd; ignored",
                         L"Valid weather providers: openmeteo, metno, brightsky", KVLOG_WARNING));
  // Oslo uses metno, but the configured UserAgent suppresses the warning.
  EXPECT_EQ(log.countContaining(L"MET Norway requires"), 0);  // a user agent is configured

  // The block replaces the inline Office and moves to the end of the alias list.
  ASSERT_EQ(g_weather.aliases.size(), 3);
  EXPECT_STREQ(g_weather.aliases.get(0)->name, L"Home");
  EXPECT_STREQ(g_weather.aliases.get(1)->name, L"Office");
  EXPECT_STREQ(g_weather.aliases.get(2)->name, L"Oslo");
  EXPECT_STREQ(FindAlias(L"Office")->provider->getName(), "brightsky");
  EXPECT_DOUBLE_EQ(FindAlias(L"Office")->latitude, 52.52);
  // Keys are "provider:lat,lon" with four decimals, so 13.405 becomes 13.4050.
  EXPECT_NE(FindLocationByKey("brightsky:52.5200,13.4050"), nullptr);
  EXPECT_NE(FindLocationByKey("metno:59.9139,10.7522"), nullptr);
}

// Two metno aliases still give one warning. An explicitly empty UserAgent gives none, as does
// metno with no alias. A metno block under an openmeteo default gives one.
TEST(WeatherConfig, MetNoUserAgentWarning) {
  const std::wstring warning =
      L"MET Norway requires an identifying User-Agent with contact information; set UserAgent in the [Weather] section "
      L"or requests will be rejected";
  struct Case {
    const char* text;
    int warnings;
  } cases[] = {
      {"Provider = metno\nLocation = A: 1, 1\nLocation = B: 2, 2\n", 1},
      {"Provider = metno\nUserAgent = \"\"\nLocation = A: 1, 1\n", 0},
      {"Provider = metno\n", 0},  // no alias; ad-hoc locations do not count
      {"Location = A: 1, 1\n[Weather/Location/B]\nLatitude = 1\nLongitude = 1\nProvider = metno\n", 1},
      {"Location = A: 1, 1\n", 0},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ModuleRun run;
    ASSERT_TRUE(run.start(c.text)) << c.text;
    EXPECT_EQ(log.count(warning, KVLOG_WARNING, 0), c.warnings) << c.text;
  }
}

// 1.00001 and 1.00002 both format as 1.0000, so A and B share one location, which keeps the name
// A. Alias lookup ignores case.
TEST(WeatherConfig, ResolveLocationByCoordinatesAndAlias) {
  ModuleRun run;
  ASSERT_TRUE(run.start("Location = A: 1.00001, 2\nLocation = B: 1.00002, 2\nLocation = Home: 56.95, 24.11\n"));
  // A and B print the same with four decimals: one location named after the first.
  EXPECT_EQ(LocationCount(), 2);
  EXPECT_EQ(ResolveLocation(L"B"), ResolveLocation(L"a"));
  EXPECT_STREQ(ResolveLocation(L"B")->name, L"A");

  WeatherLocation* home = ResolveLocation(L"home");
  ASSERT_NE(home, nullptr);
  EXPECT_STREQ(home->name, L"Home");
  // Coordinates equal to an alias's find its location.
  EXPECT_EQ(ResolveLocation(L"56.95,24.11"), home);

  // An ad-hoc location is named by the text first used for it. Later spellings with other spacing
  // or trailing zeros map to the same key and leave the name unchanged.
  WeatherLocation* adHoc = ResolveLocation(L"52.52,13.41");
  ASSERT_NE(adHoc, nullptr);
  EXPECT_STREQ(adHoc->name, L"52.52,13.41");
  EXPECT_STREQ(adHoc->key, "openmeteo:52.5200,13.4100");
  EXPECT_EQ(ResolveLocation(L"52.520, 13.410"), adHoc);
  EXPECT_STREQ(adHoc->name, L"52.52,13.41");
  EXPECT_EQ(LocationCount(), 3);
  // Ad-hoc locations are not aliases.
  EXPECT_EQ(g_weather.aliases.size(), 3);

  // An unknown name, latitude 95 or empty text resolves to null and registers nothing.
  EXPECT_EQ(ResolveLocation(L"Nowhere"), nullptr);
  EXPECT_EQ(ResolveLocation(L"95, 10"), nullptr);
  EXPECT_EQ(ResolveLocation(L""), nullptr);
  EXPECT_EQ(LocationCount(), 3);
}

// Runs without a ModuleRun, so the module has never been started.
TEST(WeatherConfig, NothingResolvesBeforeInitialisation) {
  EXPECT_EQ(ResolveLocation(L"52.52,13.41"), nullptr);
  EXPECT_EQ(LocationCount(), 0);
}

// The README's key tables are the module's: every key documented, with the default it has.
TEST(WeatherReadme, KeyTablesMatchTheModule) {
  // An empty result means the README tables and the module's key lists agree.
  EXPECT_EQ(kvtest::CompareReadmeKeyTables(KV_MODULE_README, {WeatherConfigKeys(), WeatherLocationKeys()}), "");
}
