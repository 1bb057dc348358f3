#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "weather_clock.h"

std::string ReadFixture(const std::string& name) {
  const char* root = getenv("KV_SOURCE_ROOT");
  std::string path =
      std::string(root != nullptr ? root : KV_WEATHER_SOURCE_ROOT) + "/modules/weather/tests/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::atomic<int64_t> ManualClock::now{0};

ManualClock::ManualClock(int64_t start) {
  now = start;
  SetWeatherClock(&ManualClock::read);
}

ManualClock::~ManualClock() { SetWeatherClock(nullptr); }
