// Whether a peer has gone quiet: the pure model behind the connection's
// keep-alive pings. A peer is pinged once it has sent nothing for a spell,
// and given up when a second spell as long brings nothing back, not even the
// pong. The connection's watch feeds it a count that moves whenever bytes
// came from the peer or a read of the socket began, so that a message being
// handled counts as heard, and the time.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvel::net {

class SilenceWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { none, ping, give_up };

  SilenceWatch(std::chrono::milliseconds silence, Clock::time_point now) noexcept : silence_(silence), since_(now) {}

  // The connection is not waiting on the peer (it handles a message, or
  // holds its reading back): nothing is owed, so nothing counts as silence.
  void heard(Clock::time_point now) noexcept {
    since_ = now;
    pinged_ = false;
  }

  // What to do now, given the activity count as it stands.
  Step check(std::uint64_t activity, Clock::time_point now) noexcept {
    if (activity != activity_) {
      activity_ = activity;
      since_ = now;
      pinged_ = false;
      return Step::none;
    }
    if (now - since_ < silence_) return Step::none;
    if (pinged_) return Step::give_up;
    pinged_ = true;
    since_ = now;
    return Step::ping;
  }

 private:
  std::chrono::milliseconds silence_;
  Clock::time_point since_;
  std::uint64_t activity_ = 0;
  bool pinged_ = false;
};

}  // namespace orvel::net
