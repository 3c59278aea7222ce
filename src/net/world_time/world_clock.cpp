// The world clock's arithmetic, in single precision and in a fixed order so
// that every build reports the same day and time of day.
#include "net/world_time/world_clock.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel::net {

namespace {

// floor(total) as a day number: a negative or not-a-number total gives 0, a
// total beyond the range the largest day.
std::uint64_t saturating_day(float total) noexcept {
  const float day = std::floor(total);
  if (!(day > 0.0f)) {
    return 0;
  }
  if (day >= 18446744073709551616.0f) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(day);
}

}  // namespace

float WorldClock::total_days(Instant now) const noexcept {
  std::int64_t nanos = 0;
  if (now > anchor_) {
    nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_).count();
  }
  // Whole seconds and the nanoseconds of the current second are converted
  // apart, as the elapsed time is held.
  const float whole_seconds = static_cast<float>(nanos / 1'000'000'000);
  const float sub_second = static_cast<float>(nanos % 1'000'000'000) / 1e9f;
  const float elapsed = whole_seconds + sub_second;
  return days_ + elapsed / day_length_seconds_;
}

protocol::WorldTimePayload WorldClock::snapshot(Instant now) const noexcept {
  const float total = total_days(now);
  return protocol::WorldTimePayload{
      .day = saturating_day(total),
      .time_of_day = total - std::trunc(total),
      .day_length_seconds = day_length_seconds_,
  };
}

void WorldClock::set_time_of_day(float fraction, Instant now) noexcept {
  const float total = total_days(now);
  float r = std::fmod(fraction, 1.0f);
  if (r < 0.0f) {
    r = r + 1.0f;
  }
  days_ = std::floor(total) + r;
  anchor_ = now;
}

void WorldClock::set_day_length(float seconds, Instant now) noexcept {
  days_ = total_days(now);
  anchor_ = now;
  day_length_seconds_ = seconds;
}

}  // namespace orvel::net
