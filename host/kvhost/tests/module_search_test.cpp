// Where kvhost looks for a module and what it says when the module is not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_search.h"
#include "temp_dir.h"

namespace {

TEST(ModuleSearch, FindsInOrderAndNamesTheLikelyModule) {
  kvtest::TempDir first("modsearch"), second("modsearch");
  kvtest::WriteFile(first.path() + "/prometheus.kvx", "");
  kvtest::WriteFile(second.path() + "/prometheus.kvx", "");
  kvtest::WriteFile(second.path() + "/weather.kvx", "");
  kvtest::WriteFile(second.path() + "/notes.txt", "");
  const std::vector<std::string> dirs{first.path(), second.path()};
  // prometheus.kvx exists in both directories, and the one in the first directory wins.
  EXPECT_EQ(FindModuleFile("prometheus.kvx", dirs), first.path() + "/prometheus.kvx");
  EXPECT_EQ(FindModuleFile("weather.kvx", dirs), second.path() + "/weather.kvx");
  // The extension is not added during the search: "weather" is not found, though
  // ModuleNotFoundCause below suggests weather.kvx for it.
  EXPECT_EQ(FindModuleFile("weather", dirs), "");
  // A name with a directory part is used as given, even with an empty search list.
  EXPECT_EQ(FindModuleFile(second.path() + "/weather.kvx", {}), second.path() + "/weather.kvx");
  EXPECT_EQ(FindModuleFile(second.path() + "/gps.kvx", dirs), "");

  const std::string searched = "not found in " + first.path() + ", " + second.path();
  // Suggestions catch a misspelling, a missing extension and a difference in case. When nothing is
  // close, the .kvx files found are listed once each, without notes.txt.
  const std::pair<std::string, std::string> cases[] = {
      {"prometeus.kvx", searched + "; did you mean prometheus.kvx?"},
      {"weather", searched + "; did you mean weather.kvx?"},
      {"Weather.kvx", searched + "; did you mean weather.kvx?"},
      {"wether", searched + "; did you mean weather.kvx?"},
      {"gps.kvx", searched + " (modules there: prometheus.kvx, weather.kvx)"},
      {second.path() + "/weathr.kvx", "no such file; did you mean " + second.path() + "/weather.kvx?"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModuleNotFoundCause(c.first, dirs), c.second) << c.first;
  kvtest::TempDir empty("modsearch");
  // A directory with no module files says so instead of listing.
  EXPECT_EQ(ModuleNotFoundCause("gps.kvx", {empty.path()}), "not found in " + empty.path() + " (no modules there)");
}

}  // namespace
