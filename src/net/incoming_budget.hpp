// The budget of client message bytes the server holds at once, across every
// connection. A message larger than a small allowance takes its share before
// more of it is read: all of it once its size is known, the most a message
// may be while its last frame has not been announced. While the budget is
// spent, the connections that want more wait in turn and their sockets are
// not read, so TCP holds their senders back; small messages never wait.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace orvel::net {

class IncomingBudget {
 public:
  using Ticket = std::uint64_t;

  explicit IncomingBudget(std::uint64_t total_bytes) noexcept : total_(total_bytes) {}
  IncomingBudget(const IncomingBudget&) = delete;
  IncomingBudget& operator=(const IncomingBudget&) = delete;

  std::uint64_t total() const noexcept { return total_; }
  // Bytes taken and not given back.
  std::uint64_t held() const;
  // Waits not yet granted.
  std::size_t waiting() const;

  // Takes the bytes when they are free and no one waits ahead.
  bool try_take(std::uint64_t bytes);
  // Queues a wait for the bytes: once they are taken for it, `granted` is
  // called, on the thread that gave bytes back (or this one, when they are
  // free at once and no one waits ahead).
  Ticket wait(std::uint64_t bytes, std::function<void()> granted);
  // Withdraws a wait: false when it has been granted already (the bytes
  // are then the waiter's, and its `granted` runs or has run).
  bool cancel(Ticket ticket);
  void give_back(std::uint64_t bytes);

 private:
  struct Waiter {
    Ticket ticket;
    std::uint64_t bytes;
    std::function<void()> granted;
  };
  // Under the lock: the waiters at the front whose bytes fit, taken.
  std::deque<Waiter> grant_locked();

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::uint64_t held_ = 0;
  Ticket next_ticket_ = 1;
  std::deque<Waiter> waiters_;
};

// What a message under way is charged: twice its size (what is received,
// and what is read from it before the received bytes go), or twice the
// largest message while its size is not known; never more than the whole
// budget, so that a message alone always gets through.
std::uint64_t message_charge(bool size_known, std::uint64_t declared_bytes, std::uint64_t largest_message,
                             std::uint64_t budget_bytes) noexcept;

// The budget a server gets unless told otherwise: 1 GiB, or a quarter of
// the machine's memory when that is less, but never under two of the
// largest messages.
std::uint64_t default_incoming_budget_bytes() noexcept;

}  // namespace orvel::net
