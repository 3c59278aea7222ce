// Admin changes of the clock and the weather, in single precision and in the
// order the models define.
#include "net/session/time_weather_control.hpp"

#include <chrono>
#include <cmath>

#include "net/state/broadcast.hpp"
#include "support/numeric.hpp"

namespace orvel::net {

namespace {

constexpr float min_day_length_seconds = 1.0f;
constexpr float max_day_length_seconds = 86400.0f;
constexpr float max_wind_speed = 12.0f;
// An admin's value stays put at least this many world days.
constexpr float hold_days = 1.125f;

float clamp_unit(float value) noexcept { return nan_min(1.0f, nan_max(0.0f, value)); }

// The clock is read again after its lock was released, so a change another
// task made in between is part of what is broadcast and returned.
protocol::WorldTimePayload broadcast_world_time(const ServerState& state) {
  const protocol::WorldTimePayload snapshot = state.world_time();
  broadcast_message(state, protocol::ServerMessage{snapshot});
  return snapshot;
}

// Steps 1-4 of a weather change on the locked weather; the first refused part
// ends it with the parts before it applied.
std::expected<void, std::string> apply_weather_change(WorldWeather& weather, const WeatherChange& change) {
  if (change.cloudiness) {
    if (!std::isfinite(*change.cloudiness)) return std::unexpected("cloudiness must be a finite number");
    const float v = clamp_unit(*change.cloudiness);
    weather.cloudiness = v;
    weather.target_cloudiness = v;
  }
  if (change.wind_direction) {
    const auto unit = normalize_wind_direction((*change.wind_direction)[0], (*change.wind_direction)[1]);
    if (!unit) return std::unexpected(unit.error());
    weather.wind_x = (*unit)[0];
    weather.target_wind_x = (*unit)[0];
    weather.wind_z = (*unit)[1];
    weather.target_wind_z = (*unit)[1];
  }
  if (change.wind_speed) {
    if (!std::isfinite(*change.wind_speed)) return std::unexpected("wind speed must be a finite number");
    const float v = nan_min(max_wind_speed, nan_max(0.0f, *change.wind_speed));
    weather.wind_speed = v;
    weather.target_wind_speed = v;
  }
  if (change.rain_intensity) {
    if (!std::isfinite(*change.rain_intensity)) return std::unexpected("rain intensity must be a finite number");
    const float v = clamp_unit(*change.rain_intensity);
    weather.rain_intensity = v;
    weather.target_rain_intensity = v;
    // Rain brings clouds with it.
    const float c = nan_min(v * 0.22f + 0.78f, 1.0f);
    weather.cloudiness = nan_max(weather.cloudiness, c);
    weather.target_cloudiness = nan_max(weather.target_cloudiness, weather.cloudiness);
  }
  return {};
}

}  // namespace

std::expected<protocol::WorldTimePayload, std::string> set_time_of_day(const ServerState& state, float hour) {
  if (!std::isfinite(hour)) return std::unexpected("hour must be a finite number");
  if (!(0.0f <= hour) || !(hour <= 24.0f)) return std::unexpected("hour must be between 0 and 24");
  state.clock().with([hour](WorldClock& clock) { clock.set_time_of_day(hour / 24.0f, std::chrono::steady_clock::now()); });
  return broadcast_world_time(state);
}

std::expected<protocol::WorldTimePayload, std::string> set_day_length(const ServerState& state, float seconds) {
  if (!std::isfinite(seconds)) return std::unexpected("day length must be a finite number");
  state.clock().with([seconds](WorldClock& clock) {
    const float clamped = nan_min(max_day_length_seconds, nan_max(min_day_length_seconds, seconds));
    clock.set_day_length(clamped, std::chrono::steady_clock::now());
  });
  return broadcast_world_time(state);
}

std::expected<protocol::WorldWeatherPayload, std::string> set_world_weather(const ServerState& state,
                                                                           const WeatherChange& change) {
  auto applied = state.weather().with([&](WorldWeather& weather) -> std::expected<void, std::string> {
    auto result = apply_weather_change(weather, change);
    if (!result) return result;
    // The clock's lock is taken inside the weather's: the one allowed nesting.
    weather.next_target_day = state.total_days() + hold_days;
    return {};
  });
  if (!applied) return std::unexpected(std::move(applied.error()));
  const protocol::WorldWeatherPayload snapshot = state.world_weather();
  broadcast_message(state, protocol::ServerMessage{snapshot});
  return snapshot;
}

}  // namespace orvel::net
