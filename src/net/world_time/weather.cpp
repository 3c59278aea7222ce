// The weather's step: target draws, drift and the report thresholds, all in
// single precision in the order the model is defined.
#include "net/world_time/weather.hpp"

#include <cmath>
#include <string>

#include "protocol/json_writer.hpp"
#include "support/log.hpp"
#include "support/numeric.hpp"

namespace orvel::net {

namespace {

constexpr std::uint64_t rng_multiplier = 0x5851F42D4C957F2DULL;
constexpr std::uint64_t rng_increment = 0x14057B7EF767814FULL;

// Weight of one drift step, clamped to [0, 1]; a not-a-number rate gives 0.
float drift_weight(float rate) noexcept { return nan_min(1.0f, nan_max(0.0f, rate)); }

float drift(float current, float target, float weight) noexcept { return (target - current) * weight + current; }

bool moved(float before, float after, float threshold) noexcept { return std::fabs(before - after) > threshold; }

std::string f32_text(float value) {
  std::string out;
  protocol::write_f32(out, value);
  return out;
}

}  // namespace

// The multiply-add on the state wraps modulo 2^64; the top 24 bits (state >> 40) times 2^-24 give
// 0 up to 1 - 2^-24, e.g. a top value of 2^23 gives exactly 0.5.
float weather_rng_next(std::uint64_t& state) noexcept {
  state = state * rng_multiplier + rng_increment;  // modulo 2^64
  return static_cast<float>(state >> 40) * 0x1p-24f;
}

// A length at or below the float epsilon counts as zero; (3, 4) has length 5 and gives (0.6, 0.8).
std::expected<std::array<float, 2>, std::string> normalize_wind_direction(float x, float z) {
  if (!std::isfinite(x) || !std::isfinite(z)) {
    return std::unexpected(std::string("wind direction must contain finite numbers"));
  }
  const float length = std::sqrt(z * z + x * x);
  if (length <= 1.1920929e-7f) {
    return std::unexpected(std::string("wind direction cannot be zero"));
  }
  return std::array<float, 2>{x / length, z / length};
}

void WorldWeather::select_targets(float now) {
  const float u1 = weather_rng_next(rng_state);
  // Rain is forced once three or more world days have passed since the last heavy rain, whatever
  // u1 drew.
  const bool forced = now - last_rain_day >= 3.0f;
  // u1 at or above 0.68 gives rain of 0.35 up to 1 with clouds following it: u2 = 0.5 gives rain
  // 0.675 and cloudiness 0.9285.
  if (forced || u1 >= 0.68f) {
    const float u2 = weather_rng_next(rng_state);
    target_rain_intensity = u2 * 0.65f + 0.35f;
    target_cloudiness = nan_min(target_rain_intensity * 0.22f + 0.78f, 1.0f);
    // Only this branch moves last_rain_day, so the light rain of the third branch does not put off
    // a forced rain.
    last_rain_day = now;
  } else if (u1 < 0.34f) {
    const float u2 = weather_rng_next(rng_state);
    target_rain_intensity = 0.0f;
    // The float one step below 0.3, as the model is defined.
    target_cloudiness = u2 * 0.29999998f + 0.12f;
  } else {
    // The branches draw one or two numbers after u1, so the branch taken shifts every later draw
    // of the sequence.
    const float u2 = weather_rng_next(rng_state);
    target_rain_intensity = u2 * 0.24f;
    const float u3 = weather_rng_next(rng_state);
    target_cloudiness = u3 * 0.37f + 0.45f;
  }
  // The target direction is built from an angle in [0, 2π), so it is already of unit length.
  const float angle = weather_rng_next(rng_state) * 6.2831855f;
  target_wind_x = std::cos(angle);
  target_wind_z = std::sin(angle);
  target_wind_speed = weather_rng_next(rng_state) * 4.1f + 0.4f;
  // The next draw falls 0.25 to 2.0 world days after now.
  next_target_day = now + (weather_rng_next(rng_state) * 1.75f + 0.25f);

  log::info("orvel_net", "world weather target changed",
            {log::display("target_cloudiness", f32_text(target_cloudiness)),
             log::display("target_rain_intensity", f32_text(target_rain_intensity)),
             log::display("target_wind_x", f32_text(target_wind_x)),
             log::display("target_wind_z", f32_text(target_wind_z)),
             log::display("target_wind_speed", f32_text(target_wind_speed)),
             log::display("next_target_day", f32_text(next_target_day)),
             log::display("forced_rain", forced ? "true" : "false")});
}

std::optional<protocol::WorldWeatherPayload> WorldWeather::tick(float now, float dt) {
  if (now >= next_target_day) {  // a not-a-number day never selects
    select_targets(now);
  }

  const float old_cloudiness = cloudiness;
  const float old_rain = rain_intensity;
  const float old_wind_speed = wind_speed;
  const float old_wind_x = wind_x;
  const float old_wind_z = wind_z;

  // Weights grow with dt and clamp at 1, so a step of a whole day puts every value on its target;
  // with dt = 0.1, rain moves 0.4, clouds 0.2857 and wind 0.2 of the way.
  const float t_rain = drift_weight(4.0f * dt);
  rain_intensity = drift(rain_intensity, target_rain_intensity, t_rain);
  const float t_cloud = drift_weight(dt / 0.35f);
  cloudiness = drift(cloudiness, target_cloudiness, t_cloud);
  const float t_wind = drift_weight(2.0f * dt);
  wind_speed = drift(wind_speed, target_wind_speed, t_wind);
  // The two components drift independently, so the blended direction is usually shorter than unit
  // length until it is normalized below.
  wind_x = drift(wind_x, target_wind_x, t_wind);
  wind_z = drift(wind_z, target_wind_z, t_wind);

  // A wind that drifted to nothing keeps its moved values.
  if (const auto unit = normalize_wind_direction(wind_x, wind_z)) {
    wind_x = (*unit)[0];
    wind_z = (*unit)[1];
  }

  // Each value is compared with its value before this step, not with the last report, so a drift
  // smaller than the threshold on every step is never reported.
  if (moved(old_cloudiness, cloudiness, 0.002f) || moved(old_rain, rain_intensity, 0.002f) ||
      moved(old_wind_speed, wind_speed, 0.02f) || moved(old_wind_x, wind_x, 0.002f) ||
      moved(old_wind_z, wind_z, 0.002f)) {
    return snapshot();
  }
  return std::nullopt;
}

protocol::WorldWeatherPayload WorldWeather::snapshot() const noexcept {
  return protocol::WorldWeatherPayload{
      .cloudiness = cloudiness,
      .wind_direction = {wind_x, wind_z},
      .wind_speed = wind_speed,
      .rain_intensity = rain_intensity,
  };
}

}  // namespace orvel::net
