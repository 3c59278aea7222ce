// A few lines of one kind a second from one source, the rest counted: a
// source that repeats a line as fast as it can gets a handful of lines and
// then one line a second with the count of those left out, not a line for
// each. One limit may be shared by every connection of a client, or by the
// whole process, so it takes its own lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel::log {

class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // At least one line a second.
  explicit RepeatLimit(std::uint64_t per_second) noexcept : per_second_(std::max<std::uint64_t>(per_second, 1)) {}
  RepeatLimit(const RepeatLimit&) = delete;
  RepeatLimit& operator=(const RepeatLimit&) = delete;

  // Whether a line that comes now is written: fewer than `per_second` were
  // written in the second before `now`, whenever that second began (so no
  // second of the clock holds more, however the lines fall). One that is not
  // written is counted as left out.
  bool admit(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (within_locked(now)) return true;
    ++left_out_;
    return false;
  }

  // Whether a line that comes now is within the limit: it is counted among
  // the lines written when it is, and nothing is counted when it is not
  // (the caller then writes it all the same, or leaves it out).
  bool within(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    return within_locked(now);
  }
  // A line written past the limit (its source's own allowance let it): it
  // counts among the lines written, so that lines within the limit wait for
  // it.
  void written_beyond(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    open_period(now);
    if (written_.size() < per_second_) {
      written_.push_back(now);
      return;
    }
    written_[oldest_] = now;
    oldest_ = (oldest_ + 1) % written_.size();
  }
  // A line left out: counted.
  void leave_out(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    open_period(now);
    ++left_out_;
  }

  // The lines left out, taken once the second that began with the first
  // line since the last take has ended; zero while it runs or when none
  // was left out. Taken so, the count comes at most once a second.
  std::uint64_t take_left_out(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (!period_open_ || now - period_start_ < std::chrono::seconds(1)) return 0;
    period_open_ = false;
    return std::exchange(left_out_, 0);
  }
  // Every line left out so far, taken: when the source ends.
  std::uint64_t take_all_left_out() {
    const std::lock_guard lock(mutex_);
    period_open_ = false;
    return std::exchange(left_out_, 0);
  }

 private:
  bool within_locked(Clock::time_point now) {
    open_period(now);
    if (written_.size() < per_second_) {
      written_.push_back(now);
      return true;
    }
    // The times of the last `per_second` lines, oldest at `oldest_`.
    Clock::time_point& oldest = written_[oldest_];
    if (now - oldest >= std::chrono::seconds(1)) {
      oldest = now;
      oldest_ = (oldest_ + 1) % written_.size();
      return true;
    }
    return false;
  }

  void open_period(Clock::time_point now) noexcept {
    if (period_open_) return;
    period_open_ = true;
    period_start_ = now;
  }

  const std::uint64_t per_second_;
  std::mutex mutex_;
  std::vector<Clock::time_point> written_;
  std::size_t oldest_ = 0;
  std::uint64_t left_out_ = 0;
  bool period_open_ = false;
  Clock::time_point period_start_{};
};

}  // namespace orvel::log
