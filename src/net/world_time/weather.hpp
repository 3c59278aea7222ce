// The weather: cloudiness, rain, wind speed and wind direction drifting
// toward targets that are drawn anew every so many world days from a
// generator with a fixed seed. A pure model on the world clock's day count;
// the caller holds the lock that guards the one shared weather.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "protocol/server_messages.hpp"

namespace orvel::net {

// "ORVELWET" read as a big-endian 64-bit integer: every run draws the same
// sequence of targets.
inline constexpr std::uint64_t weather_seed = 0x4F5256454C574554ULL;

// Advances the generator's state and yields a float in [0, 1) with 24
// random bits, exact in single precision.
float weather_rng_next(std::uint64_t& state) noexcept;

// The unit vector of (x, z), or "wind direction must contain finite numbers"
// or "wind direction cannot be zero".
std::expected<std::array<float, 2>, std::string> normalize_wind_direction(float x, float z);

struct WorldWeather {
  float cloudiness = 0.46f;
  float rain_intensity = 0.0f;
  float wind_speed = 1.0f;
  float wind_x = 1.0f;  // not of unit length until the first step
  float wind_z = 0.25f;
  float target_cloudiness = 0.46f;
  float target_rain_intensity = 0.0f;
  float target_wind_speed = 1.0f;
  float target_wind_x = 1.0f;
  float target_wind_z = 0.25f;
  std::uint64_t rng_state = weather_seed;
  float next_target_day = 0.08f;
  float last_rain_day = 0.0f;

  // One step at `now` (total world days) after `dt` world days: draws new
  // targets when they are due, moves every value toward its target and
  // returns the new values when one moved noticeably.
  std::optional<protocol::WorldWeatherPayload> tick(float now, float dt);
  protocol::WorldWeatherPayload snapshot() const noexcept;

 private:
  void select_targets(float now);
};

}  // namespace orvel::net
