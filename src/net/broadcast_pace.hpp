// The pace at which one connection may make the server send to every
// player: the sender pays for what it broadcasts. Each chat line and each
// entity-state echo a connection causes is counted as one line and its size
// in bytes; what is counted drains at the budget's rate, and while more than
// one second's worth is left the connection's reading pauses. A client that
// stays within the budget is never held back; one that floods waits, and
// TCP holds it back in turn, instead of its echoes piling up in the queues
// of players who read slowly.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace orvel::net {

struct BroadcastBudget {
  // Per second; zero leaves that measure unlimited.
  std::uint64_t lines_per_second = 100;
  std::uint64_t bytes_per_second = 512 * 1024;
};

class BroadcastPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BroadcastPace(BroadcastBudget budget) noexcept : budget_(budget) {}

  // The connection made the server send `lines` messages of `bytes` bytes
  // in all to each player.
  void caused(std::uint64_t lines, std::uint64_t bytes, Clock::time_point now) noexcept {
    lines_clear_ = add(lines_clear_, now, lines, budget_.lines_per_second);
    bytes_clear_ = add(bytes_clear_, now, bytes, budget_.bytes_per_second);
  }

  // How long the connection's reading pauses from `now` on: zero while what
  // it caused is within one second of the budget.
  Clock::duration pause(Clock::time_point now) const noexcept {
    const Clock::time_point clear = std::max(lines_clear_, bytes_clear_);
    const Clock::duration left = clear - now - std::chrono::seconds(1);
    return std::max(left, Clock::duration::zero());
  }

 private:
  // When the count would have drained, `amount` more added at `rate` per
  // second.
  static Clock::time_point add(Clock::time_point clear, Clock::time_point now, std::uint64_t amount,
                               std::uint64_t rate) noexcept {
    if (rate == 0 || amount == 0) return clear;
    const auto nanos = std::chrono::nanoseconds(static_cast<std::int64_t>(
        std::min<long double>(static_cast<long double>(amount) * 1e9L / static_cast<long double>(rate), 1e17L)));
    return std::max(clear, now) + std::chrono::duration_cast<Clock::duration>(nanos);
  }

  BroadcastBudget budget_;
  Clock::time_point lines_clear_{};
  Clock::time_point bytes_clear_{};
};

}  // namespace orvel::net
