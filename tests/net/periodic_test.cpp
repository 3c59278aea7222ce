// The periodic broadcasts: the weather task's step length (only time that
// moved forward counts), and the cadence of both tasks on a real server
// whose task clock the test steps.
#include "net/session/periodic.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "server_test_support.hpp"
#include "stepped_clock_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(WeatherStep, OnlyForwardTimeCounts) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float now, last, dt;
  };
  const Case cases[] = {
      {1.5f, 1.25f, 0.25f}, {1.0f, 1.0f, 0.0f},  // no time passed
      {0.2f, 3.9f, 0.0f},                         // the clock was set back
      {nan, 1.0f, 0.0f},    {1.0f, nan, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(weather_step_days(c.now, c.last), c.dt) << c.now << " " << c.last;
  }
}

// The world time follows each 5 s pause, a weather step each 2 s one, and
// each task pauses again for as long once it has broadcast.
TEST(PeriodicBroadcasts, TimeEveryFiveSecondsAndWeatherEveryTwo) {
  testing::SteppedClock clock;
  testing::TestServer server({.shard = false, .task_clock = clock.task_clock()});
  testing::TestClient client(server.port());
  const auto type_of_next = [&](std::string_view what) {
    const auto text = client.read(what);
    return text ? testing::parse_json(*text).at("type").get<std::string>() : std::string("(ended)");
  };
  // The greeting.
  ASSERT_EQ(client.greeting().at(0).at("type"), "world_time");
  ASSERT_EQ(client.greeting().at(1).at("type"), "world_weather");

  EXPECT_EQ(clock.waiting(2), (std::vector<nanoseconds>{seconds(2), seconds(5)}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(clock.release(seconds(5)));
    EXPECT_EQ(type_of_next("the world time after 5 s"), "world_time");
  }
  // The first step turns the initial wind into a unit direction: a change.
  ASSERT_TRUE(clock.release(seconds(2)));
  EXPECT_EQ(type_of_next("the weather after 2 s"), "world_weather");
  EXPECT_EQ(clock.waiting(2), (std::vector<nanoseconds>{seconds(2), seconds(5)}));
}

}  // namespace
}  // namespace orvel::net
