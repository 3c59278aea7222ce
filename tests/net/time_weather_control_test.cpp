// The admins' changes of the clock and the weather: validation, clamping,
// the one broadcast of every success and none of a failure, and the weather
// change that keeps the parts applied before a refused one.
#include "net/session/time_weather_control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fake_connection_support.hpp"

namespace orvel::net {
namespace {

using testing::FakeConnection;
using testing::sequence_of;

// NaN and both infinities are refused with the finite-number error, even where the value would
// also fail the range check, so finiteness is checked before the range.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A state whose clock stands at `days` world days (1800 s a day).
ServerState state_at_day(double days) {
  // A default simulation handle means no shard; only the clock anchor matters for these calls.
  return ServerState::create(simulation::SimulationHandle{}, testing::anchor_for_day(days));
}

// The one message the connection received is the broadcast of `payload`.
template <class Payload>
void expect_one_broadcast_of(FakeConnection& connection, const Payload& payload) {
  const auto texts = connection.take();
  ASSERT_EQ(texts.size(), 1U);
  // The expected envelope takes its sequence from the received text, so the sequence number itself
  // is never checked; only the payload and the other envelope fields are compared.
  const protocol::ServerEnvelope expected{std::nullopt, 0, sequence_of(texts[0]), protocol::ServerMessage{payload}};
  EXPECT_EQ(texts[0], expected.to_text());
}

// The state starts at day 3.9, which is day 3 at time of day 0.9. An accepted hour becomes hour /
// 24 of the same day: 6.5 gives 0.2708, and 24 wraps to 0 without moving to day 4.
TEST(SetTimeOfDay, ValidatesAndKeepsTheDay) {
  struct Case {
    float hour;
    const char* error;  // null: accepted
    float time_of_day;
  };
  const Case cases[] = {
      {24.0f, nullptr, 0.0f},          // midnight of this day: the day does not advance
      {0.0f, nullptr, 0.0f},
      {6.5f, nullptr, 6.5f / 24.0f},   // before the time it was: the clock goes back within the day
      {12.0f, nullptr, 0.5f},
      {-0.5f, "hour must be between 0 and 24", 0.0f},
      {24.5f, "hour must be between 0 and 24", 0.0f},
      {nan, "hour must be a finite number", 0.0f},
      {inf, "hour must be a finite number", 0.0f},
      {-inf, "hour must be a finite number", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hour);
    // A fresh state for each case, so an accepted hour never becomes the starting clock of the
    // next case.
    const ServerState state = state_at_day(3.9);
    // The connection exists before the call, so it receives whatever the call broadcasts.
    FakeConnection connection(state, std::nullopt);
    const auto result = set_time_of_day(state, c.hour);
    if (c.error != nullptr) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(connection.take().empty());
      // The clock started at 0.9 of the day, so a value above 0.89 shows the refused hour left it
      // where it was, with room for float error.
      EXPECT_GT(state.world_time().time_of_day, 0.89f);  // unchanged
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->day, 3U);
    EXPECT_NEAR(result->time_of_day, c.time_of_day, 1e-4);
    expect_one_broadcast_of(connection, *result);
  }
}

// Lengths below 1 s clamp to 1 and those above 86400 s clamp to 86400, while negative and zero
// lengths are accepted by clamping. The state at day 2.25 stays at day 2 and time of day 0.25 for
// every accepted length, so the position within the day is kept rather than the elapsed seconds.
TEST(SetDayLength, ClampsAndKeepsTheTotal) {
  struct Case {
    float seconds;
    const char* error;
    float stored;
  };
  const Case cases[] = {
      {600.0f, nullptr, 600.0f},     {0.5f, nullptr, 1.0f},     {0.0f, nullptr, 1.0f},
      {-7.0f, nullptr, 1.0f},        {100000.0f, nullptr, 86400.0f},
      {inf, "day length must be a finite number", 0.0f},
      {nan, "day length must be a finite number", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const ServerState state = state_at_day(2.25);
    FakeConnection connection(state, std::nullopt);
    const auto result = set_day_length(state, c.seconds);
    if (c.error != nullptr) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(connection.take().empty());
      // 1800 s is the length the state was created with, so a refusal stores nothing.
      EXPECT_EQ(state.world_time().day_length_seconds, 1800.0f);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->day_length_seconds, c.stored);
    EXPECT_EQ(result->day, 2U);
    EXPECT_NEAR(result->time_of_day, 0.25f, 1e-3);
    expect_one_broadcast_of(connection, *result);
  }
}

// The refusal cases show the order of application. Cloudiness comes before rain, and direction
// comes before speed. A refused cloudiness also stops a later wind speed: in the last case the
// speed stays 1 and is not set to 3. With rain set, cloudiness is raised to at least 0.89 but
// never lowered. Wind (3, 4) becomes (0.6, 0.8), a speed of 20 clamps to 12, and a negative speed
// clamps to 0.
TEST(SetWorldWeather, AppliesClampsAndRefusesInOrder) {
  struct Case {
    const char* what;
    WeatherChange before;  // applied first, when it names anything
    WeatherChange change;
    const char* error;
    float cloudiness, rain, wind_x, wind_z, wind_speed;  // afterwards, also after a refusal
  };
  const WeatherChange none{};
  // The initial weather: clouds 0.46, no rain, wind (1, 0.25) at 1.
  const Case cases[] = {
      {"clouds above 1", none, {.cloudiness = 1.5f}, nullptr, 1.0f, 0.0f, 1.0f, 0.25f, 1.0f},
      {"clouds below 0", none, {.cloudiness = -2.0f}, nullptr, 0.0f, 0.0f, 1.0f, 0.25f, 1.0f},
      {"rain raises clouds", {.cloudiness = 0.2f}, {.rain_intensity = 0.5f}, nullptr, 0.89f, 0.5f, 1.0f, 0.25f, 1.0f},
      {"rain keeps higher clouds", {.cloudiness = 0.95f}, {.rain_intensity = 0.5f}, nullptr, 0.95f, 0.5f, 1.0f,
       0.25f, 1.0f},
      {"wind normalised", none, {.wind_direction = std::array{3.0f, 4.0f}, .wind_speed = 20.0f}, nullptr, 0.46f, 0.0f,
       0.6f, 0.8f, 12.0f},
      {"wind speed below 0", none, {.wind_speed = -1.0f}, nullptr, 0.46f, 0.0f, 1.0f, 0.25f, 0.0f},
      {"zero wind", none, {.wind_direction = std::array{0.0f, 0.0f}}, "wind direction cannot be zero", 0.46f, 0.0f,
       1.0f, 0.25f, 1.0f},
      {"wind not finite", none, {.wind_direction = std::array{inf, 1.0f}},
       "wind direction must contain finite numbers", 0.46f, 0.0f, 1.0f, 0.25f, 1.0f},
      {"direction kept, speed refused", none, {.wind_direction = std::array{3.0f, 4.0f}, .wind_speed = nan},
       "wind speed must be a finite number", 0.46f, 0.0f, 0.6f, 0.8f, 1.0f},
      {"clouds kept, rain refused", none, {.cloudiness = 0.7f, .rain_intensity = inf},
       "rain intensity must be a finite number", 0.7f, 0.0f, 1.0f, 0.25f, 1.0f},
      {"clouds refused", none, {.cloudiness = nan, .wind_speed = 3.0f}, "cloudiness must be a finite number", 0.46f,
       0.0f, 1.0f, 0.25f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerState state = state_at_day(0.5);
    // Only the two rain cases have a prior change, and both set cloudiness, so this test is enough
    // to tell them apart.
    if (c.before.cloudiness) {
      ASSERT_TRUE(set_world_weather(state, c.before));
    }
    // Read before the change, so a refusal can be shown not to reschedule the next draw.
    const float next_before = state.weather().with([](const WorldWeather& w) { return w.next_target_day; });
    // Made after the prior change, so only the broadcast of the change under test is counted.
    FakeConnection connection(state, std::nullopt);

    const auto result = set_world_weather(state, c.change);
    // Read after a refusal too, since a refusal keeps the parts applied before it.
    const protocol::WorldWeatherPayload now = state.world_weather();
    EXPECT_NEAR(now.cloudiness, c.cloudiness, 1e-6);
    EXPECT_NEAR(now.rain_intensity, c.rain, 1e-6);
    EXPECT_NEAR(now.wind_direction[0], c.wind_x, 1e-6);
    EXPECT_NEAR(now.wind_direction[1], c.wind_z, 1e-6);
    EXPECT_NEAR(now.wind_speed, c.wind_speed, 1e-6);
    const float next_after = state.weather().with([](const WorldWeather& w) { return w.next_target_day; });
    if (c.error != nullptr) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(next_after, next_before);
      EXPECT_TRUE(connection.take().empty());
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, now);
    // Targets follow the values set, and the next draw waits 1.125 days.
    state.weather().with([&](const WorldWeather& w) {
      EXPECT_EQ(w.target_cloudiness, w.cloudiness);
      EXPECT_EQ(w.target_rain_intensity, w.rain_intensity);
      EXPECT_EQ(w.target_wind_speed, w.wind_speed);
    });
    // The state is at day 0.5, so the next draw lands at 1.625.
    EXPECT_NEAR(next_after, 0.5f + 1.125f, 1e-3);
    expect_one_broadcast_of(connection, *result);
  }
}

}  // namespace
}  // namespace orvel::net
