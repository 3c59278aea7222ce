// The shared budget of incoming message bytes: a count under a lock and the
// waits in the order they came.
#include "net/incoming_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "net/connection_limits.hpp"

namespace orvel::net {

std::uint64_t IncomingBudget::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::size_t IncomingBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiters_.size();
}

// Fails while anyone waits, even when the bytes would fit. For example, with a total of 100, 20
// held and a wait for 90 queued, try_take(10) is false, so the wait for 90 is not passed by
// smaller takes.
bool IncomingBudget::try_take(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  // The first in line goes first: a large wait is not passed by smaller ones.
  if (!waiters_.empty() || held_ + bytes > total_) return false;
  held_ += bytes;
  return true;
}

IncomingBudget::Ticket IncomingBudget::wait(std::uint64_t bytes, std::function<void()> granted) {
  std::deque<Waiter> ready;
  Ticket ticket = 0;
  {
    const std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    waiters_.push_back(Waiter{ticket, bytes, std::move(granted)});
    // The new wait may be granted at once when it is alone in the queue and fits. Its callback,
    // like every grant below, runs only after the lock is released, so a callback that calls back
    // into the budget does not lock mutex_ a second time.
    ready = grant_locked();
  }
  for (Waiter& waiter : ready) waiter.granted();
  return ticket;
}

bool IncomingBudget::cancel(Ticket ticket) {
  std::deque<Waiter> ready;
  {
    const std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& waiter) { return waiter.ticket == ticket; });
    if (it == waiters_.end()) return false;
    waiters_.erase(it);
    // The one that left may have held back smaller ones behind it.
    ready = grant_locked();
  }
  for (Waiter& waiter : ready) waiter.granted();
  return true;
}

void IncomingBudget::give_back(std::uint64_t bytes) {
  std::deque<Waiter> ready;
  {
    const std::lock_guard lock(mutex_);
    // Giving back more than is held leaves zero rather than wrapping the unsigned count.
    held_ -= std::min(bytes, held_);
    ready = grant_locked();
  }
  for (Waiter& waiter : ready) waiter.granted();
}

std::deque<IncomingBudget::Waiter> IncomingBudget::grant_locked() {
  std::deque<Waiter> ready;
  // Stops at the first waiter that does not fit, even when later ones would fit. With a total of
  // 100, 60 held, a front wait for 50 and a next wait for 10, no one is granted.
  while (!waiters_.empty() && held_ + waiters_.front().bytes <= total_) {
    held_ += waiters_.front().bytes;
    ready.push_back(std::move(waiters_.front()));
    waiters_.pop_front();
  }
  return ready;
}

std::uint64_t message_charge(bool size_known, std::uint64_t declared_bytes, std::uint64_t largest_message,
                             std::uint64_t budget_bytes) noexcept {
  // A declared size is capped at the largest message. With 3 MB declared and a 16 MB largest
  // message the charge is 6 MB, and with no size known it is 32 MB, in each case at most the whole
  // budget.
  const std::uint64_t size = size_known ? std::min(declared_bytes, largest_message) : largest_message;
  return std::min(2 * size, budget_bytes);
}

std::uint64_t default_incoming_budget_bytes() noexcept {
  constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;
  // When either sysconf call fails it returns -1, and the check below then leaves the budget at 1
  // GiB.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  std::uint64_t budget = gibibyte;
  if (pages > 0 && page_size > 0) {
    // On a machine with 8 GiB, a quarter is 2 GiB, so the budget stays 1 GiB. With 2 GiB it drops
    // to 512 MiB.
    budget = std::min(budget, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4);
  }
  // Two of the largest messages, each charged twice by message_charge, set the floor.
  return std::max(budget, 2 * 2 * max_message_bytes);
}

}  // namespace orvel::net
