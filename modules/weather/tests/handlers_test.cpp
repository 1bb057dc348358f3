// Handler result codes and outputs, with data put into the locations directly.
#include <cmath>
#include <cstdlib>
#include <map>
#include <gtest/gtest.h>

#include "handlers.h"
#include "module_test_support.h"
#include "test_support.h"
#include "wait_until.h"

namespace {

// Ten hours past FIXTURE_DAY. The fixture clock stands 1200 seconds after it, so a point stamped
// TEN is 1200 seconds old.
constexpr int64_t TEN = FIXTURE_DAY + 10 * 3600;

// Sets every field except direct radiation. The tests later read that one as missing, so it stays
// NaN as MakeEmptyForecastPoint left it.
ForecastPoint Point(int64_t t, double temperature) {
  ForecastPoint p = MakeEmptyForecastPoint(t);
  p.temperature = temperature;
  p.cloudCover = 75;
  p.shortwaveRadiation = 412.5;
  p.windSpeed = 18;
  p.relativeHumidity = 64;
  p.precipitation = 0.25;
  return p;
}

// Swaps the current point while holding the location's lock, because the module's poller uses the
// same location. The old point is freed with free, so the new one is allocated with malloc.
void SetCurrent(WeatherLocation* l, const ForecastPoint& p) {
  LockGuard guard(l->lock);
  free(l->current);
  l->current = static_cast<ForecastPoint*>(malloc(sizeof(ForecastPoint)));
  *l->current = p;
}

struct Value {
  MetricResult rc;
  std::wstring text;
};

// The buffer starts as "untouched", so output from a handler that wrote nothing stays visible.
Value Metric(MetricHandler handler, const wchar_t* name, const wchar_t* arg = nullptr) {
  wchar_t buffer[MAX_RESULT_LENGTH] = L"untouched";
  MetricResult rc = handler(name, arg, buffer, nullptr);
  return {rc, buffer};
}

// Home and Oslo come from Location lines. Berlin has its own section with provider brightsky.
// Every other location uses the default provider.
class WeatherHandlersTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(
        run.start("Location = Home: 56.95, 24.11\nLocation = Oslo: 59.91, 10.75\n"
                  "[Weather/Location/Berlin]\nLatitude = 52.52\nLongitude = 13.405\nProvider = brightsky\n"));
    home = ResolveLocation(L"Home");
    ASSERT_NE(home, nullptr);
  }
  // Declared before run, so the clock outlives the module run during teardown.
  ManualClock clock{TEN + 1200};
  ModuleRun run;
  WeatherLocation* home = nullptr;
};

}  // namespace

// The registered argument letter selects the field, so any metric name works with any letter. An
// unknown letter gives Unsupported.
TEST_F(WeatherHandlersTest, CurrentValuesPickTheFieldByTheRegisteredLetter) {
  // Before any point has been stored there is nothing to report, so the result is Error.
  EXPECT_EQ(Metric(CurrentValueHandler, L"Weather.Temperature(Home)", L"T").rc, MetricResult::Error);  // no data yet
  ForecastPoint p = Point(TEN, 15.2);
  p.directRadiation = -0.5;
  SetCurrent(home, p);
  struct Case {
    const wchar_t* letter;
    const wchar_t* text;
  } cases[] = {{L"T", L"15.2"}, {L"C", L"75.0"}, {L"S", L"412.5"}, {L"D", L"-0.5"},
               {L"W", L"18.0"}, {L"H", L"64.0"}, {L"P", L"0.25"}};
  for (const Case& c : cases) {
    Value v = Metric(CurrentValueHandler, L"Weather.X(Home)", c.letter);
    EXPECT_EQ(v.rc, MetricResult::Success) << c.letter;
    EXPECT_EQ(v.text, c.text) << c.letter;
  }
  EXPECT_EQ(Metric(CurrentValueHandler, L"Weather.X(Home)", L"Q").rc, MetricResult::Unsupported);
  // A value the service did not deliver.
  p.directRadiation = NAN;
  SetCurrent(home, p);
  // A NaN field is reported as Error, and the lower-case "home" still finds Home.
  EXPECT_EQ(Metric(CurrentValueHandler, L"Weather.DirectRadiation(home)", L"D").rc, MetricResult::Error);
}

// How the location argument is read: names ignore case and surrounding blanks. Coordinates equal
// to a configured location's resolve to that location. Out-of-range coordinates are no instance.
// New valid coordinates create a location that has no data yet.
TEST_F(WeatherHandlersTest, LocationArgumentResultCodes) {
  SetCurrent(home, Point(TEN, 1.5));
  struct Case {
    const wchar_t* metric;
    MetricResult rc;
  } cases[] = {
      {L"Weather.Temperature(Home)", MetricResult::Success},
      {L"Weather.Temperature( home )", MetricResult::Success},
      {L"Weather.Temperature(56.95,24.11)", MetricResult::Success},   // Home's coordinates
      {L"Weather.Temperature(56.95, 24.11)", MetricResult::Success},  // two arguments joined
      {L"Weather.Temperature(Nowhere)", MetricResult::NoSuchInstance},
      {L"Weather.Temperature(95, 10)", MetricResult::NoSuchInstance},
      {L"Weather.Temperature(Home, 10)", MetricResult::Success},  // a name is used as given
      {L"Weather.Temperature", MetricResult::Unsupported},
      {L"Weather.Temperature()", MetricResult::Unsupported},
      {L"Weather.Temperature(  )", MetricResult::Unsupported},
      {L"Weather.Temperature(52.52,13.41)", MetricResult::Error},  // created, not yet polled
  };
  for (const Case& c : cases) EXPECT_EQ(Metric(CurrentValueHandler, c.metric, L"T").rc, c.rc) << c.metric;
  EXPECT_EQ(Metric(CurrentValueHandler, L"Weather.Temperature(56.95, 24.11)", L"T").text, L"1.5");

  // The coordinate request created a location of its own with the default provider.
  EXPECT_EQ(LocationCount(), 4);
  // The key rounds to four decimals. The name keeps the text as given.
  EXPECT_STREQ(FindLocationByKey("openmeteo:52.5200,13.4100")->name, L"52.52,13.41");
  Value provider = Metric(ProviderHandler, L"Weather.Provider(52.52,13.41)");
  EXPECT_EQ(provider.rc, MetricResult::Success);
  EXPECT_EQ(provider.text, L"openmeteo");
  EXPECT_EQ(Metric(ProviderHandler, L"Weather.Provider(Berlin)").text, L"brightsky");
  EXPECT_EQ(Metric(ProviderHandler, L"Weather.Provider(Atlantis)").rc, MetricResult::NoSuchInstance);
  EXPECT_EQ(Metric(ProviderHandler, L"Weather.Provider").rc, MetricResult::Unsupported);
}

TEST_F(WeatherHandlersTest, FailuresGiveTheirReason) {
  wchar_t buffer[MAX_RESULT_LENGTH];
  // Reading the reason clears it, so this first call drops anything left over.
  AgentTakeResultReason();
  EXPECT_EQ(CurrentValueHandler(L"Weather.Temperature(Nowhere)", L"T", buffer, nullptr), MetricResult::NoSuchInstance);
  EXPECT_EQ(AgentTakeResultReason(),
            L"no location Nowhere: give a name of the list Weather.Locations or \"latitude,longitude\"");
  EXPECT_EQ(CurrentValueHandler(L"Weather.Temperature()", L"T", buffer, nullptr), MetricResult::Unsupported);
  EXPECT_EQ(AgentTakeResultReason(), L"missing location: give a configured name or \"latitude,longitude\"");
  // Before any data the answer says so (and, once the poller's first fetch failed, why).
  EXPECT_EQ(CurrentValueHandler(L"Weather.Temperature(Home)", L"T", buffer, nullptr), MetricResult::Error);
  // rfind at position 0 checks only the prefix, since the rest depends on the poller's progress.
  EXPECT_EQ(AgentTakeResultReason().rfind(L"no data yet: ", 0), 0u);
  SetCurrent(home, Point(TEN, 12.5));  // no direct radiation in it
  EXPECT_EQ(CurrentValueHandler(L"Weather.DirectRadiation(Home)", L"D", buffer, nullptr), MetricResult::Error);
  EXPECT_EQ(AgentTakeResultReason(), L"provider openmeteo gives no such value");
}

TEST_F(WeatherHandlersTest, DataAgeCountsFromTheDataTimestamp) {
  EXPECT_EQ(Metric(DataAgeHandler, L"Weather.DataAge(Home)").rc, MetricResult::Error);
  SetCurrent(home, Point(TEN, 1));
  Value age = Metric(DataAgeHandler, L"Weather.DataAge(Home)");
  EXPECT_EQ(age.rc, MetricResult::Success);
  // 1200 seconds: the fixed clock stands at TEN + 1200 and the point is stamped TEN.
  EXPECT_EQ(age.text, L"1200");
  EXPECT_EQ(Metric(DataAgeHandler, L"Weather.DataAge(Nowhere)").rc, MetricResult::NoSuchInstance);
}

TEST_F(WeatherHandlersTest, LocationsListHasAliasesOnly) {
  // A location created from coordinates is kept out of the list. The configured ones keep their
  // configuration order.
  ResolveLocation(L"1, 2");
  StringList list;
  EXPECT_EQ(LocationsListHandler(L"Weather.Locations", nullptr, &list, nullptr), MetricResult::Success);
  ASSERT_EQ(list.size(), 3);
  EXPECT_STREQ(list.get(0), L"Home");
  EXPECT_STREQ(list.get(1), L"Oslo");
  EXPECT_STREQ(list.get(2), L"Berlin");
}

TEST_F(WeatherHandlersTest, ForecastTable) {
  Table before;
  EXPECT_EQ(ForecastTableHandler(L"Weather.Forecast(Home)", nullptr, &before, nullptr), MetricResult::Error);
  // The columns exist even when the result is Error, so the table shape never depends on the data.
  EXPECT_EQ(before.getNumColumns(), 8);  // columns are defined even without data
  Table none;
  EXPECT_EQ(ForecastTableHandler(L"Weather.Forecast(Nowhere)", nullptr, &none, nullptr), MetricResult::NoSuchInstance);
  EXPECT_EQ(ForecastTableHandler(L"Weather.Forecast", nullptr, &none, nullptr), MetricResult::Unsupported);

  {
    LockGuard guard(home->lock);
    home->forecast = new StructArray<ForecastPoint>(48, 48);
    home->forecast->add(Point(TEN - 3600, 14));  // past hours are listed too
    ForecastPoint dry = Point(TEN, 15.125);
    dry.precipitation = NAN;
    home->forecast->add(dry);
  }
  Table table;
  ASSERT_EQ(ForecastTableHandler(L"Weather.Forecast(Home)", nullptr, &table, nullptr), MetricResult::Success);
  const wchar_t* names[] = {L"TIME",   L"TEMPERATURE", L"CLOUDCOVER", L"SHORTWAVE",
                            L"DIRECT", L"WINDSPEED",   L"HUMIDITY",   L"PRECIPITATION"};
  ASSERT_EQ(table.getNumColumns(), 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(table.getColumn(i).name, names[i]);
    EXPECT_EQ(table.getColumn(i).type, i == 0 ? MetricDataType::Int64 : MetricDataType::Float);
    EXPECT_EQ(table.getColumn(i).isInstance, i == 0);
  }
  EXPECT_EQ(table.getColumn(0).displayName, L"Target time (UTC)");
  EXPECT_EQ(table.getColumn(3).displayName, L"Shortwave radiation (W/m2)");
  ASSERT_EQ(table.getNumRows(), 2);
  EXPECT_STREQ(table.getAsString(0, 0), std::to_wstring(TEN - 3600).c_str());
  // Float cells read back with six decimals.
  EXPECT_STREQ(table.getAsString(1, 1), L"15.125000");
  EXPECT_STREQ(table.getAsString(1, 3), L"412.500000");
  EXPECT_STREQ(table.getAsString(1, 4), L"");  // direct radiation NaN
  EXPECT_STREQ(table.getAsString(1, 7), L"");  // precipitation missing that hour
  EXPECT_STREQ(table.getAsString(0, 7), L"0.250000");
}

// Waits until each location has recorded its first failure, so the poller is not writing while the
// test changes state.
TEST_F(WeatherHandlersTest, EnsembleTable) {
  // The poller's first round (against a closed port) is over, and it waits for the next one,
  // before this test changes what the poller reads.
  for (const wchar_t* name : {L"Weather.LastFetchFailure(Home)", L"Weather.LastFetchFailure(Oslo)",
                              L"Weather.LastFetchFailure(Berlin)"})
    ASSERT_TRUE(kvtest::WaitUntil(
        [name] { return Metric(FetchHealthHandler, name, L"F").rc == MetricResult::Success; }, 10000));
  Table empty;
  // Clears any leftover reason before the checks.
  AgentTakeResultReason();
  EXPECT_EQ(EnsembleTableHandler(L"Weather.ForecastEnsemble(Home)", nullptr, &empty, nullptr), MetricResult::Error);
  EXPECT_EQ(empty.getNumColumns(), 7);
  // Why there is none: switched off, not fetched yet, the last fetch's cause, or the provider.
  EXPECT_EQ(AgentTakeResultReason(), L"no ensemble (ensembles are fetched with EnableEnsemble = yes)");
  // With ensembles enabled, the reason depends on ensembleError. An empty ensembleError means no
  // fetch has completed yet, and any other text is quoted as the last failure.
  g_weather.ensembleEnabled = true;
  const std::pair<const char*, std::wstring> reasons[] = {
      {"", L"no ensemble yet: the first ensemble fetch for Home has not completed"},
      {"HTTP status 500", L"no ensemble yet: last fetch failed: HTTP status 500"},
  };
  for (const auto& r : reasons) {
    {
      LockGuard guard(home->lock);
      strlcpy(home->ensembleError, r.first, sizeof(home->ensembleError));
    }
    Table t;
    EXPECT_EQ(EnsembleTableHandler(L"Weather.ForecastEnsemble(Home)", nullptr, &t, nullptr), MetricResult::Error);
    EXPECT_EQ(AgentTakeResultReason(), r.second);
  }
  Table berlin;
  EXPECT_EQ(EnsembleTableHandler(L"Weather.ForecastEnsemble(Berlin)", nullptr, &berlin, nullptr), MetricResult::Error);
  EXPECT_EQ(AgentTakeResultReason(), L"provider brightsky has no ensembles");
  // Turned off again before data is stored, to show the table is served from stored ensemble data
  // whatever the flag says.
  g_weather.ensembleEnabled = false;
  {
    LockGuard guard(home->lock);
    home->ensemble = new StructArray<EnsemblePoint>(48, 48);
    // Time, solar min/mean/max, then temperature min/mean/max. The NaN temperatures come out as
    // empty cells.
    home->ensemble->add({TEN, 100, 150.5, 200, NAN, NAN, NAN});
  }
  Table table;
  ASSERT_EQ(EnsembleTableHandler(L"Weather.ForecastEnsemble(Home)", nullptr, &table, nullptr), MetricResult::Success);
  const wchar_t* names[] = {L"TIME", L"SOLAR_MIN", L"SOLAR_MEAN", L"SOLAR_MAX", L"TEMP_MIN", L"TEMP_MEAN", L"TEMP_MAX"};
  for (int i = 0; i < 7; i++) EXPECT_EQ(table.getColumn(i).name, names[i]);
  EXPECT_EQ(table.getColumn(6).displayName, L"Temperature max (C)");
  ASSERT_EQ(table.getNumRows(), 1);
  EXPECT_STREQ(table.getAsString(0, 0), std::to_wstring(TEN).c_str());
  EXPECT_STREQ(table.getAsString(0, 2), L"150.500000");
  EXPECT_STREQ(table.getAsString(0, 5), L"");
  Table oslo;
  // Oslo never got ensemble data, so its table is an Error.
  EXPECT_EQ(EnsembleTableHandler(L"Weather.ForecastEnsemble(Oslo)", nullptr, &oslo, nullptr), MetricResult::Error);
}

// The health of a location's fetches against an unreachable service (the fixture points every
// provider at a port with nothing on it): no success, the time of the failure and its reason,
// per metric and in the table of all polled locations.
TEST_F(WeatherHandlersTest, FetchHealth) {
  EXPECT_EQ(Metric(FetchHealthHandler, L"Weather.LastFetchFailure(Nowhere)", L"F").rc, MetricResult::NoSuchInstance);
  ASSERT_TRUE(kvtest::WaitUntil(
      [this] { return Metric(FetchHealthHandler, L"Weather.LastFetchFailure(Home)", L"F").rc == MetricResult::Success; },
      10000));
  EXPECT_EQ(Metric(FetchHealthHandler, L"Weather.LastFetchSuccess(Home)", L"S").rc, MetricResult::Error);
  // The failure time comes from the manual clock, so it equals TEN + 1200 exactly.
  EXPECT_EQ(Metric(FetchHealthHandler, L"Weather.LastFetchFailure(Home)", L"F").text, std::to_wstring(TEN + 1200));
  const std::wstring reason = Metric(FetchHealthHandler, L"Weather.LastFetchFailureReason(Home)", L"R").text;
  // The reason names the unreachable port the fixture points every provider at.
  EXPECT_NE(reason.find(L"127.0.0.1 port 1"), std::wstring::npos) << String(reason.c_str()).toUtf8();

  Table table;
  ASSERT_EQ(LocationsTableHandler(L"Weather.Locations", nullptr, &table, nullptr), MetricResult::Success);
  std::map<std::wstring, std::vector<std::wstring>> rows;
  for (int r = 0; r < table.getNumRows(); r++)
    for (int c = 0; c < 5; c++) rows[table.getAsString(r, 0)].push_back(table.getAsString(r, c));
  EXPECT_EQ(rows[L"Home"],
            (std::vector<std::wstring>{L"Home", L"openmeteo", L"", std::to_wstring(TEN + 1200), reason}));
  EXPECT_EQ(rows[L"Berlin"][1], L"brightsky");
}
