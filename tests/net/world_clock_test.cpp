// The world clock: day and time of day over day lengths and elapsed times,
// setting the time of day and the day length.
#include "net/world_time/world_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using Instant = WorldClock::Instant;

const Instant start = Instant{} + 1000h;

struct ElapsedCase {
  float day_length;  // set at the start
  std::chrono::nanoseconds elapsed;
  std::uint64_t day;
  float time_of_day;
};

TEST(WorldClock, DayAndTimeOfDayFollowRealTime) {
  const ElapsedCase cases[] = {
      {1800.0f, 0ns, 0, 0.0f},
      {1800.0f, 1ms, 0, 0.001f / 1800.0f},
      {1800.0f, 900s, 0, 0.5f},
      {1800.0f, 1800s, 1, 0.0f},
      {1800.0f, 2700s, 1, 0.5f},
      {1800.0f, 1500ms, 0, 1.5f / 1800.0f},
      {60.0f, 90s, 1, 0.5f},
      {1.0f, 86400s, 86400, 0.0f},
      // Whole seconds beyond 2^24 no longer fit a float: the day count moves
      // in steps of 2 and the time of day stays at 0.
      {1.0f, 16777217s, 16777216, 0.0f},
      {1.0f, 10000000s + 500ms, 10000000, 0.0f},
      // Near a million days a float keeps 1/16 of a day.
      {1.0f, 1000000s + 300ms, 1000000, 0.3125f},
  };
  for (const auto& c : cases) {
    WorldClock clock(start);
    clock.set_day_length(c.day_length, start);
    const auto snapshot = clock.snapshot(start + c.elapsed);
    EXPECT_EQ(snapshot.day, c.day) << c.elapsed.count();
    EXPECT_EQ(snapshot.time_of_day, c.time_of_day) << c.elapsed.count();
    EXPECT_EQ(snapshot.day_length_seconds, c.day_length);
  }
}

TEST(WorldClock, StartsAtDayZeroWithThirtyMinuteDays) {
  const WorldClock clock(start);
  const auto snapshot = clock.snapshot(start + 20ms);
  EXPECT_EQ(snapshot.day, 0U);
  EXPECT_GT(snapshot.time_of_day, 0.0f);
  EXPECT_LT(snapshot.time_of_day, 0.0001f);
  EXPECT_EQ(snapshot.day_length_seconds, 1800.0f);
  // An instant before the anchor counts as no time passed.
  EXPECT_EQ(clock.total_days(start - 5s), 0.0f);
}

TEST(WorldClock, DayCountSaturates) {
  WorldClock clock(start);
  clock.set_day_length(1e-30f, start);  // an enormous rate: the total overflows
  const auto overflowed = clock.snapshot(start + 1000s);
  EXPECT_EQ(overflowed.day, std::numeric_limits<std::uint64_t>::max());

  WorldClock stopped(start);
  stopped.set_day_length(0.0f, start);  // 0 / 0: not a number
  const auto nan = stopped.snapshot(start);
  EXPECT_EQ(nan.day, 0U);
  EXPECT_TRUE(std::isnan(nan.time_of_day));
}

TEST(WorldClock, SetTimeOfDayKeepsTheDay) {
  struct Case {
    float fraction;
    std::uint64_t day;
    float time_of_day;
  };
  const Case cases[] = {
      {1.0f, 3, 0.0f}, {0.25f, 3, 0.25f}, {-0.25f, 3, 0.75f}, {0.0f, 3, 0.0f}, {2.5f, 3, 0.5f}, {6.5f / 24.0f, 3, 3.2708333f - 3.0f},
  };
  for (const auto& c : cases) {
    WorldClock clock(start);
    const Instant at = start + 7020s;  // day 3, time of day 0.9
    ASSERT_EQ(clock.snapshot(at).day, 3U);
    ASSERT_NEAR(clock.snapshot(at).time_of_day, 0.9f, 1e-6f);
    clock.set_time_of_day(c.fraction, at);
    const auto snapshot = clock.snapshot(at);
    EXPECT_EQ(snapshot.day, c.day) << c.fraction;
    EXPECT_EQ(snapshot.time_of_day, c.time_of_day) << c.fraction;
    EXPECT_EQ(clock.anchor(), at);
    // The clock runs on from the new time.
    EXPECT_NEAR(clock.snapshot(at + 225s).time_of_day, c.time_of_day + 0.125f, 1e-6f) << c.fraction;
  }
}

TEST(WorldClock, SetDayLengthChangesOnlyTheRate) {
  WorldClock clock(start);
  const Instant at = start + 4050s;  // day 2, time of day 0.25
  clock.set_day_length(60.0f, at);
  const auto now = clock.snapshot(at);
  EXPECT_EQ(now.day, 2U);
  EXPECT_EQ(now.time_of_day, 0.25f);
  EXPECT_EQ(now.day_length_seconds, 60.0f);
  const auto later = clock.snapshot(at + 30s);
  EXPECT_EQ(later.day, 2U);
  EXPECT_EQ(later.time_of_day, 0.75f);
}

}  // namespace
}  // namespace orvel::net
