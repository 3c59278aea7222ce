// Whether a message the client began has stopped arriving: the pure model
// behind the connection's progress limit. Only time the server spends
// waiting on the socket for the rest of a begun message counts; time the
// connection spends handling a message, pausing, or waiting for its share of
// the incoming budget does not, and any byte of the message starts the
// count again. Pings and pongs are no progress.
#pragma once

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

}  // namespace orvel::net
