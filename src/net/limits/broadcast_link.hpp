// The server's broadcast total as the connections reach it: BroadcastShares
// behind a mutex, and the one timer that gives waiting broadcasts their
// turn. A connection offers its next broadcast when its own pace allows it;
// the broadcast leaves at once when nothing waits and the total has room,
// and otherwise the connection is called back, on the link's worker, when
// its turn comes (it then posts to its own worker).
//
// A broadcast is counted by what it costs to deliver: its lines and bytes
// once for each player it goes to, but never for fewer than the total's
// `full_rate_players` (ServerLimits::broadcast_full_rate_players), against the total's rates that many times over. Up
// to that many players the total is as its budget says; beyond, its rates
// fall in proportion to the players, so that the deliveries a second, what
// the fan-out spends its processors on, stay the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/limits/broadcast_shares.hpp"

namespace orvel::net {

class BroadcastLink : public std::enable_shared_from_this<BroadcastLink> {
 public:
  using Address = BroadcastShares::Address;
  using Ticket = BroadcastShares::Ticket;
  // Called once, on the link's worker and without its lock, when a waiting
  // broadcast may leave.
  using Turn = std::move_only_function<void()>;

  // The timer runs on `executor`.
  // `full_rate_players` as ServerLimits::broadcast_full_rate_players.
  static std::shared_ptr<BroadcastLink> create(const boost::asio::any_io_executor& executor, BroadcastBudget total,
                                               std::uint64_t full_rate_players = 0);
  BroadcastLink(const boost::asio::any_io_executor& executor, BroadcastBudget total, std::uint64_t full_rate_players);

  // A name for a broadcast that may have to wait, unique for the link's life.
  Ticket next_ticket() noexcept { return next_ticket_.fetch_add(1, std::memory_order_relaxed); }

  // True when the broadcast leaves at once (booked); otherwise it waits as
  // `ticket` and `turn` is called when it may leave.
  bool offer(Address address, Ticket ticket, std::uint64_t lines, std::uint64_t bytes, Turn turn);
  // A waiting broadcast that is not to leave: its turn is never called.
  void withdraw(Address address, Ticket ticket);

  // A player joins or leaves: broadcasts go to one more, or one fewer.
  void join() noexcept { players_.fetch_add(1, std::memory_order_relaxed); }
  void leave() noexcept { players_.fetch_sub(1, std::memory_order_relaxed); }
  // How many times over a broadcast counts now, against the total's rates
  // scaled as BroadcastShares holds them (`full_rate_players` times).
  std::uint64_t receivers() const noexcept;

 private:
  // On the link's worker: the timer set for the next turn.
  void arm();
  void on_timer();

  boost::asio::steady_timer timer_;
  std::atomic<Ticket> next_ticket_{1};
  std::uint64_t full_rate_players_;
  std::atomic<std::uint64_t> players_{0};
  std::mutex mutex_;
  BroadcastShares shares_;
  std::unordered_map<Ticket, Turn> turns_;
  // When the timer is to fire next (max: it waits for nothing); under the
  // lock, so that an offer that needs it sooner posts the change once.
  BroadcastShares::Clock::time_point armed_for_ = BroadcastShares::Clock::time_point::max();
};

}  // namespace orvel::net
