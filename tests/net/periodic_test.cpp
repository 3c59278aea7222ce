// The weather task's step length: only time that moved forward counts.
#include "net/periodic.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvel::net {
namespace {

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

}  // namespace
}  // namespace orvel::net
