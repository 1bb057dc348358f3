// The poller thread swapping data in while agent threads run every handler (meant for the
// ThreadSanitizer build as much as for the plain one).
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "documents.h"
#include "handlers.h"
#include "module_test_support.h"
#include "test_support.h"

// Derives from HttpsServiceTest, which supplies the `server`, `pki()` and `baseUrl()` used below.
class WeatherConcurrency : public HttpsServiceTest {};

TEST_F(WeatherConcurrency, HandlersRunWhileThePollerUpdatesLocations) {
  server.route("/v1/forecast", [](const RecordedRequest&) {
    TestResponse r;
    // `time(nullptr) / 3600 * 3600` cuts the clock down to the start of the hour. At 10:37:12 it
    // gives 10:00:00, so the second argument is 08:00:00.
    r.body = OpenMeteoForecastDocument(time(nullptr) - 30, time(nullptr) / 3600 * 3600 - 7200, 48);
    return r;
  });
  server.route("/v1/ensemble", [](const RecordedRequest&) {
    TestResponse r;
    r.body = OpenMeteoEnsembleDocument(time(nullptr) / 3600 * 3600, 48, 10);
    return r;
  });

  // Eight locations L0 to L7 at (40 + i, 10 + i). For example, L3 is at 43, 13, so none of them
  // can share coordinates with the ad-hoc ones made by the workers.
  std::string cfg = "CACertificate = " + pki().caFile() + "\nEnableEnsemble = yes\n";
  const int locations = 8;
  for (int i = 0; i < locations; i++)
    cfg += "Location = L" + std::to_string(i) + ": " + std::to_string(40 + i) + ", " + std::to_string(10 + i) + "\n";
  ModuleRun run;
  ASSERT_TRUE(run.start(cfg, baseUrl()));

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Each worker cycles through the configured names and calls every handler until `done` is set.
  // Any unexpected result goes into `bad` instead of failing from a thread.
  auto worker = [&](int id) {
    int n = 0;
    while (!done) {
      std::wstring name = L"L" + std::to_wstring(n++ % locations);
      wchar_t value[MAX_RESULT_LENGTH];
      MetricResult rc = CurrentValueHandler((L"Weather.Temperature(" + name + L")").c_str(), L"T", value, nullptr);
      // Success and Error are both accepted, since the location may not have been filled yet. Any
      // other result counts as bad.
      if (rc != MetricResult::Success && rc != MetricResult::Error) bad++;
      DataAgeHandler((L"Weather.DataAge(" + name + L")").c_str(), nullptr, value, nullptr);
      Table forecast, ensemble;
      ForecastTableHandler((L"Weather.Forecast(" + name + L")").c_str(), nullptr, &forecast, nullptr);
      EnsembleTableHandler((L"Weather.ForecastEnsemble(" + name + L")").c_str(), nullptr, &ensemble, nullptr);
      StringList list;
      LocationsListHandler(L"Weather.Locations", nullptr, &list, nullptr);
      // The list must stay at the configured count even while the ad-hoc locations made below are
      // added to the registry.
      if (list.size() != locations) bad++;
      // Ad-hoc locations grow the registry while the poller works on its copy.
      std::wstring adHoc = L"Weather.Provider(" + std::to_wstring(id) + L", " + std::to_wstring(n % 50) + L")";
      // Worker `id` asks for coordinates (id, 0) to (id, 49), so each worker adds at most 50
      // distinct ad-hoc locations.
      if (ProviderHandler(adHoc.c_str(), nullptr, value, nullptr) != MetricResult::Success) bad++;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) threads.emplace_back(worker, i);

  // The first cycle fills every configured location with a forecast and an ensemble.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int filled = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    filled = 0;
    for (int i = 0; i < locations; i++) {
      Table t;
      if (EnsembleTableHandler((L"Weather.ForecastEnsemble(L" + std::to_wstring(i) + L")").c_str(), nullptr, &t,
                               nullptr) == MetricResult::Success)
        filled++;
    }
    if (filled == locations) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The workers are stopped and joined before the checks, so `bad` and the registry size no longer
  // change.
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(filled, locations);
  EXPECT_EQ(bad, 0);
  // 8 configured locations plus 4 workers × 50 coordinates gives 208.
  EXPECT_EQ(LocationCount(), locations + 4 * 50);
  run.stop();
}
