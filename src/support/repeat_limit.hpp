// A few warnings of one kind a second from one source, the rest counted: a
// client that repeats a fault as fast as it can send it gets a handful of
// lines and then one line with the count of those left out, not a line for
// each.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvel::log {

class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatLimit(std::uint64_t per_second) noexcept : per_second_(per_second) {}

  // Whether a warning that comes now is written; one that is not is counted
  // as left out. Take what a second that has ended left out first.
  bool admit(Clock::time_point now) noexcept {
    if (now - window_start_ >= std::chrono::seconds(1)) {
      window_start_ = now;
      written_ = 0;
    }
    if (written_ < per_second_) {
      ++written_;
      return true;
    }
    ++left_out_;
    return false;
  }

  // The warnings left out in a second that has ended by `now`, taken; zero
  // while that second runs or when none was left out.
  std::uint64_t take_left_out(Clock::time_point now) noexcept {
    if (left_out_ == 0 || now - window_start_ < std::chrono::seconds(1)) return 0;
    return take_all_left_out();
  }
  // Every warning left out so far, taken: when the source ends.
  std::uint64_t take_all_left_out() noexcept {
    const std::uint64_t count = left_out_;
    left_out_ = 0;
    return count;
  }

 private:
  std::uint64_t per_second_;
  Clock::time_point window_start_{};
  std::uint64_t written_ = 0;
  std::uint64_t left_out_ = 0;
};

}  // namespace orvel::log
