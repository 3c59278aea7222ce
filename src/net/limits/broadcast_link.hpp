// The server's broadcast total as the connections reach it: BroadcastShares
// behind a mutex, and the one timer that gives waiting broadcasts their
// turn. A connection offers its next broadcast when its own pace allows it;
// the broadcast leaves at once when nothing waits and the total has room,
// and otherwise the connection is called back, on the link's worker, when
// its turn comes (it then posts to its own worker).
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
  static std::shared_ptr<BroadcastLink> create(const boost::asio::any_io_executor& executor, BroadcastBudget total);
  BroadcastLink(const boost::asio::any_io_executor& executor, BroadcastBudget total);

  // A name for a broadcast that may have to wait, unique for the link's life.
  Ticket next_ticket() noexcept { return next_ticket_.fetch_add(1, std::memory_order_relaxed); }

  // True when the broadcast leaves at once (booked); otherwise it waits as
  // `ticket` and `turn` is called when it may leave.
  bool offer(Address address, Ticket ticket, std::uint64_t lines, std::uint64_t bytes, Turn turn);
  // A waiting broadcast that is not to leave: its turn is never called.
  void withdraw(Address address, Ticket ticket);

 private:
  // On the link's worker: the timer set for the next turn.
  void arm();
  void on_timer();

  boost::asio::steady_timer timer_;
  std::atomic<Ticket> next_ticket_{1};
  std::mutex mutex_;
  BroadcastShares shares_;
  std::unordered_map<Ticket, Turn> turns_;
  // When the timer is to fire next (max: it waits for nothing); under the
  // lock, so that an offer that needs it sooner posts the change once.
  BroadcastShares::Clock::time_point armed_for_ = BroadcastShares::Clock::time_point::max();
};

}  // namespace orvel::net
