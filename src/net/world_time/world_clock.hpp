// The world clock: a day count and a time of day that advance with real time
// at a day length the operator may change. A pure model: the caller passes
// the present instant and holds the lock that guards the one shared clock.
#pragma once

#include <chrono>

#include "protocol/server_messages.hpp"

namespace orvel::net {

class WorldClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  static constexpr float initial_day_length_seconds = 1800.0f;  // 30 real minutes

  // Day 0, time 0, running from `anchor`.
  explicit WorldClock(Instant anchor) noexcept : anchor_(anchor) {}

  // Total elapsed world days at `now`: whole days plus the fraction of the
  // current one. An instant before the anchor counts as no time passed.
  float total_days(Instant now) const noexcept;
  protocol::WorldTimePayload snapshot(Instant now) const noexcept;

  // Keeps the current day number and puts the time of day at `fraction`
  // (taken modulo 1, negative values from the end of the day).
  void set_time_of_day(float fraction, Instant now) noexcept;
  // Changes the rate from `now` on without moving the current total.
  void set_day_length(float seconds, Instant now) noexcept;

  Instant anchor() const noexcept { return anchor_; }
  float days() const noexcept { return days_; }
  float day_length_seconds() const noexcept { return day_length_seconds_; }

 private:
  Instant anchor_;
  float days_ = 0.0f;
  float day_length_seconds_ = initial_day_length_seconds;
};

}  // namespace orvel::net
