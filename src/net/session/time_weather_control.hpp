// The admins' changes of the world clock and the weather: each validates its
// input, applies it under the model's lock, broadcasts the new state to every
// connection and returns the values it broadcast. Chat and console commands
// call these; the periodic broadcasts live in net/session/periodic.hpp.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "net/state/server_state.hpp"
#include "protocol/server_messages.hpp"

namespace orvel::net {

// The parts of an admin's weather change, applied in this order.
struct WeatherChange {
  std::optional<float> cloudiness{};
  std::optional<std::array<float, 2>> wind_direction{};  // x, z; any length but zero
  std::optional<float> wind_speed{};
  std::optional<float> rain_intensity{};
};

// Puts the time of day at hour / 24 of the current day (0 and 24 both mean
// midnight of this day). Refuses "hour must be a finite number" and "hour
// must be between 0 and 24".
std::expected<protocol::WorldTimePayload, std::string> set_time_of_day(const ServerState& state, float hour);

// Sets the day length, clamped to 1..86400 seconds, without moving the
// clock. Refuses "day length must be a finite number".
std::expected<protocol::WorldTimePayload, std::string> set_day_length(const ServerState& state, float seconds);

// Applies the named parts, each clamped to its range, and postpones the next
// automatic draw to 1.125 world days from now. A refused part stops the
// change there: the parts before it stay applied, nothing is broadcast and
// the next draw keeps its day.
std::expected<protocol::WorldWeatherPayload, std::string> set_world_weather(const ServerState& state,
                                                                           const WeatherChange& change);

}  // namespace orvel::net
