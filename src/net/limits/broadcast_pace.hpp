// The pace at which a sender may make the server send to every player: the
// sender pays for what it broadcasts, before it leaves. Each chat line and
// each entity-state echo costs one line and its size in bytes. A broadcast
// asks its pace when it may leave and waits until then, held in its
// connection's small queue while the connection reads on, or, once that is
// full, with the connection's reading, so that TCP holds the client back
// instead of its echoes piling up in the queues of players who read slowly
// (net/limits/broadcast_gate.hpp). The same schedule keeps the server's
// total (net/limits/broadcast_shares.hpp).
//
// The schedule is virtual: each measure keeps the instant by which all that
// was booked would have drained at the budget's rate. A broadcast leaves at
// once while the debt ahead of it leaves room for it within the burst
// allowance; one larger than the burst leaves once the allowance is whole
// and then owes the rest, so nothing is refused for its size here. A
// booking is made when it is asked for, so senders sharing one pace queue
// up in the order they asked instead of all passing at once. A sender that
// stays within the budget never waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "net/limits/limits.hpp"

namespace orvel::net {

// No measure limited: the shared pace when the limits per address are off
// and each connection is an account of its own (its own pace is the one
// that counts).
inline constexpr BroadcastBudget unlimited_broadcasts{0, 0, 0, 0};

// One sender's schedule. Not thread-safe: a connection's own pace is only
// touched by its reading; an address's is shared (SharedBroadcastPace).
class BroadcastPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BroadcastPace(BroadcastBudget budget) noexcept
      : lines_(budget.lines_per_second, budget.burst_lines), bytes_(budget.bytes_per_second, budget.burst_bytes) {}

  // When a broadcast of `lines` messages of `bytes` bytes in all, ready at
  // `ready`, may leave: never before `ready`.
  Clock::time_point due(std::uint64_t lines, std::uint64_t bytes, Clock::time_point ready) const noexcept {
    return std::max(lines_.due(lines, ready), bytes_.due(bytes, ready));
  }
  // The broadcast leaves at `at` (not before its due time): booked.
  void book(std::uint64_t lines, std::uint64_t bytes, Clock::time_point at) noexcept {
    lines_.book(lines, at);
    bytes_.book(bytes, at);
  }
  // Both at once: when it may leave, booked as leaving then.
  Clock::time_point reserve(std::uint64_t lines, std::uint64_t bytes, Clock::time_point ready) noexcept {
    const Clock::time_point at = due(lines, bytes, ready);
    book(lines, bytes, at);
    return at;
  }
  // Whether nothing is owed at `now`: every allowance is whole again.
  bool clear(Clock::time_point now) const noexcept { return lines_.drained <= now && bytes_.drained <= now; }

 private:
  struct Measure {
    Measure(std::uint64_t per_second, std::uint64_t at_once) noexcept
        : rate(per_second), burst(time_of(at_once, per_second)) {}

    Clock::time_point due(std::uint64_t amount, Clock::time_point ready) const noexcept {
      if (rate == 0) return ready;
      // Room for the amount, or for the whole burst when it is larger.
      const Clock::time_point start = std::max(drained, ready);
      return std::max(ready, start + std::min(time_of(amount, rate), burst) - burst);
    }
    void book(std::uint64_t amount, Clock::time_point at) noexcept {
      if (rate == 0) return;
      drained = std::max(drained, at) + time_of(amount, rate);
    }

    // How long `amount` takes to drain at `rate` a second (at most years,
    // so that the sums stay far inside the clock's range).
    static Clock::duration time_of(std::uint64_t amount, std::uint64_t rate) noexcept {
      if (rate == 0) return Clock::duration::zero();
      const long double nanos = static_cast<long double>(amount) * 1e9L / static_cast<long double>(rate);
      return std::chrono::duration_cast<Clock::duration>(
          std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(nanos, 1e17L))));
    }

    std::uint64_t rate;
    Clock::duration burst;
    // When all that was booked will have drained; at or before now, the
    // allowance is whole.
    Clock::time_point drained{};
  };

  Measure lines_;
  Measure bytes_;
};

// An address's pace, shared by all its connections on every worker.
class SharedBroadcastPace {
 public:
  using Clock = BroadcastPace::Clock;

  explicit SharedBroadcastPace(BroadcastBudget budget) noexcept : pace_(budget) {}

  Clock::time_point reserve(std::uint64_t lines, std::uint64_t bytes, Clock::time_point ready) {
    const std::lock_guard lock(mutex_);
    return pace_.reserve(lines, bytes, ready);
  }
  bool clear(Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    return pace_.clear(now);
  }

 private:
  mutable std::mutex mutex_;
  BroadcastPace pace_;
};

// When a broadcast of a connection ready at `ready` may leave under both its
// connection's own pace and its address's, booked in both as leaving then.
// The address's booking starts from the connection's due time, so it is
// neither taken ahead of time nor counted twice.
inline BroadcastPace::Clock::time_point admit_broadcast(BroadcastPace& own, SharedBroadcastPace& address,
                                                        std::uint64_t lines, std::uint64_t bytes,
                                                        BroadcastPace::Clock::time_point ready) {
  const auto at = address.reserve(lines, bytes, own.due(lines, bytes, ready));
  own.book(lines, bytes, at);
  return at;
}

}  // namespace orvel::net
