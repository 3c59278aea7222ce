// The budget of client message bytes the server holds at once, across every
// connection. A message larger than a small allowance holds a share of it
// for what has arrived of it (see net/limits/incoming_shares.hpp), growing as more
// comes. While the budget is spent, the connections that want more wait in
// turn and their sockets are not read, so TCP holds their senders back;
// small messages never wait.
//
// Two rules keep waiting messages from waiting on each other for ever and
// one address from holding it all:
// - The oldest holder (the connection that began holding first, of those
//   holding anything) always gets what it asks for, past the budget if need
//   be. It never waits, so it finishes its message (or is closed for being
//   too slow) and gives its share back; then the next oldest is the oldest.
//   The budget is overdrawn by at most what one connection holds.
// - An address (see net/limits/address_accounts.hpp) holds at most its cap; a
//   request over its address's cap waits without holding back the requests
//   of other addresses behind it. Otherwise waits are granted in the order they came: a
//   large one is not passed by smaller ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

namespace orvel::net {

// What one address's messages hold of the budget, kept by the budget under
// its lock.
struct IncomingAddress {
  std::uint64_t held = 0;
};

class IncomingBudget {
 public:
  using Ticket = std::uint64_t;

  // Bytes one connection asks for. `holder` numbers the connection while it
  // holds anything (zero: none, never the oldest); `first`: it holds nothing
  // yet and becomes a holder once granted. Without an address no cap applies.
  struct Request {
    std::uint64_t bytes = 0;
    IncomingAddress* address = nullptr;
    std::uint64_t address_cap = 0;  // zero: no cap
    std::uint64_t holder = 0;
    bool first = false;
  };

  explicit IncomingBudget(std::uint64_t total_bytes) noexcept : total_(total_bytes) {}
  IncomingBudget(const IncomingBudget&) = delete;
  IncomingBudget& operator=(const IncomingBudget&) = delete;

  std::uint64_t total() const noexcept { return total_; }
  // Bytes taken and not given back (past the total while the oldest holder
  // overdraws).
  std::uint64_t held() const;
  // Waits not yet granted.
  std::size_t waiting() const;
  // Connections holding anything.
  std::size_t holders() const;

  // A number for a connection about to hold: later numbers are younger.
  std::uint64_t new_holder() noexcept { return next_holder_.fetch_add(1, std::memory_order_relaxed); }

  // Takes the bytes when they may be granted now, ahead of no wait that
  // came first.
  bool try_take(const Request& request);
  bool try_take(std::uint64_t bytes) { return try_take(Request{.bytes = bytes}); }
  // Queues a wait for the bytes: once they are taken for it, `granted` is
  // called, on the thread that gave bytes back (or this one, when they are
  // granted at once).
  Ticket wait(const Request& request, std::function<void()> granted);
  Ticket wait(std::uint64_t bytes, std::function<void()> granted) {
    return wait(Request{.bytes = bytes}, std::move(granted));
  }
  // Withdraws a wait: false when it has been granted already (the bytes
  // are then the waiter's, and its `granted` runs or has run).
  bool cancel(Ticket ticket);
  // Gives bytes back; `last`: the holder holds nothing more.
  void give_back(std::uint64_t bytes, IncomingAddress* address = nullptr, std::uint64_t holder = 0, bool last = false);

 private:
  struct Waiter {
    Ticket ticket;
    Request request;
    std::function<void()> granted;
  };
  bool oldest_locked(const Request& request) const noexcept;
  bool over_cap_locked(const Request& request) const noexcept;
  void take_locked(const Request& request);
  // Under the lock: the waiters that may be granted now, taken.
  std::deque<Waiter> grant_locked();
  static void run(std::deque<Waiter>& ready);

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::uint64_t held_ = 0;
  Ticket next_ticket_ = 1;
  std::atomic<std::uint64_t> next_holder_ = 1;
  std::deque<Waiter> waiters_;
  std::set<std::uint64_t> holders_;
};

}  // namespace orvel::net
