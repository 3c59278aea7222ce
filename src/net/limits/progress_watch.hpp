// Whether a message the client began has stopped arriving, and whether one
// that holds a share of the incoming budget arrives too slowly: the pure
// models behind the connection's progress limit and minimum rate. Only time the server spends
// waiting for the rest of a begun message counts: on the socket, and for the
// progress limit also for the message's share of the incoming budget (a wait
// is watched as a stall is); time the connection spends handling a message
// or pausing does not, and any byte of the message starts the count again.
// Pings and pongs are no progress.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace orvel::net {

class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressWatch(std::chrono::milliseconds limit) noexcept : limit_(limit) {}

  // `owed`: a read of the socket waits for more of a begun message;
  // `progress`: the count of message bytes received so far. True once the
  // message's bytes have been owed for the whole limit without one coming.
  bool stalled(bool owed, std::uint64_t progress, Clock::time_point now) noexcept {
    if (!owed || progress != progress_ || !counting_) {
      progress_ = progress;
      since_ = now;
      counting_ = owed;
      return false;
    }
    return now - since_ >= limit_;
  }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point since_{};
  std::uint64_t progress_ = 0;
  bool counting_ = false;
};

// A message holding a share of the incoming budget must earn it: after a
// grace it must arrive at a minimum average rate. The model is a credit of
// bytes: it starts at the grace's worth at the rate, every byte of the
// message adds one, and every moment the server waits on the socket for
// the message takes the rate's worth; the credit never exceeds `slack` at
// the rate, so bytes sent early buy at most that long of silence later.
// Credit below zero is too slow. As for the progress limit, only time the
// server spends waiting on the socket for the message counts.
class RateWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // A rate of zero is no limit.
  RateWatch(std::uint64_t bytes_per_second, std::chrono::milliseconds grace, std::chrono::milliseconds slack) noexcept
      : rate_(static_cast<std::int64_t>(bytes_per_second)),
        start_(worth(grace)),
        most_(std::max(worth(slack), start_)) {}

  // `owed`: a read of the socket waits for more of a message holding a
  // share; `message`: that message's number; `progress`: the count of
  // message bytes received so far.
  bool too_slow(bool owed, std::uint64_t message, std::uint64_t progress, Clock::time_point now) noexcept {
    if (rate_ == 0) return false;
    const bool watched = started_ && message == message_;
    if (!owed) {
      counting_ = false;
      // Until a message is watched, the bytes up to each check are behind
      // it; those of the message being watched are added when it is owed
      // again.
      if (!watched) progress_ = progress;
      return false;
    }
    if (!watched) {
      started_ = true;
      message_ = message;
      credit_ = start_;
      counting_ = false;
    }
    // The time owed since the last check is taken, and the bytes that came
    // since are added: those that came while nothing was owed, and for a
    // message first owed now, those that came before (a message that
    // arrived fast between two checks has earned its slack).
    if (counting_) credit_ -= worth(std::chrono::duration_cast<std::chrono::milliseconds>(now - since_));
    credit_ = std::min(credit_ + static_cast<std::int64_t>(progress - progress_), most_);
    progress_ = progress;
    counting_ = true;
    since_ = now;
    return credit_ < 0;
  }

 private:
  std::int64_t worth(std::chrono::milliseconds time) const noexcept { return rate_ * time.count() / 1000; }

  std::int64_t rate_;
  std::int64_t start_;
  std::int64_t most_;
  std::int64_t credit_ = 0;
  std::uint64_t message_ = 0;
  std::uint64_t progress_ = 0;
  Clock::time_point since_{};
  bool started_ = false;
  bool counting_ = false;
};

}  // namespace orvel::net
