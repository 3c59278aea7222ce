// The shared budget of incoming message bytes: a count under a lock, the
// connections holding a part of it by age, and the waits in the order they
// came.
#include "net/limits/incoming_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "net/limits/limits.hpp"

namespace orvel::net {

std::uint64_t IncomingBudget::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::size_t IncomingBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::size_t IncomingBudget::holders() const {
  const std::lock_guard lock(mutex_);
  return holders_.size();
}

bool IncomingBudget::oldest_locked(const Request& request) const noexcept {
  return request.holder != 0 && !request.first && !holders_.empty() && *holders_.begin() == request.holder;
}

bool IncomingBudget::over_cap_locked(const Request& request) const noexcept {
  return request.address != nullptr && request.address_cap != 0 &&
         request.address->held + request.bytes > request.address_cap;
}

void IncomingBudget::take_locked(const Request& request) {
  held_ += request.bytes;
  if (request.address != nullptr) request.address->held += request.bytes;
  if (request.first && request.holder != 0) holders_.insert(request.holder);
}

bool IncomingBudget::try_take(const Request& request) {
  const std::lock_guard lock(mutex_);
  if (!oldest_locked(request)) {
    // Every wait left is held back by the budget or by its address's cap
    // (each change grants what it can): one held back by the budget, or
    // one of the same address, goes first.
    for (const Waiter& waiter : waiters_) {
      if (request.address != nullptr && waiter.request.address == request.address) return false;
      if (!over_cap_locked(waiter.request)) return false;
    }
    if (over_cap_locked(request) || held_ + request.bytes > total_) return false;
  }
  take_locked(request);
  return true;
}

IncomingBudget::Ticket IncomingBudget::wait(const Request& request, std::function<void()> granted) {
  std::deque<Waiter> ready;
  Ticket ticket = 0;
  {
    const std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    waiters_.push_back(Waiter{ticket, request, std::move(granted)});
    ready = grant_locked();
  }
  run(ready);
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
  run(ready);
  return true;
}

void IncomingBudget::give_back(std::uint64_t bytes, IncomingAddress* address, std::uint64_t holder, bool last) {
  std::deque<Waiter> ready;
  {
    const std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
    if (address != nullptr) address->held -= std::min(bytes, address->held);
    // The next oldest may now overdraw: its wait, if any, is granted below.
    if (last && holder != 0) holders_.erase(holder);
    ready = grant_locked();
  }
  run(ready);
}

std::deque<IncomingBudget::Waiter> IncomingBudget::grant_locked() {
  std::deque<Waiter> ready;
  bool budget_spent = false;
  // Addresses whose earlier wait is over their cap: their later waits stay
  // behind it, the other addresses' pass.
  std::vector<const IncomingAddress*> capped;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    const Request& request = it->request;
    bool grant = false;
    if (oldest_locked(request)) {
      grant = true;
    } else if (request.address != nullptr && std::ranges::find(capped, request.address) != capped.end()) {
    } else if (over_cap_locked(request)) {
      capped.push_back(request.address);
    } else if (budget_spent || held_ + request.bytes > total_) {
      budget_spent = true;
    } else {
      grant = true;
    }
    if (!grant) {
      ++it;
      continue;
    }
    take_locked(request);
    ready.push_back(std::move(*it));
    it = waiters_.erase(it);
  }
  return ready;
}

void IncomingBudget::run(std::deque<Waiter>& ready) {
  for (Waiter& waiter : ready) waiter.granted();
}

std::uint64_t default_incoming_budget_bytes() noexcept {
  constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  std::uint64_t budget = gibibyte;
  if (pages > 0 && page_size > 0) {
    budget = std::min(budget, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4);
  }
  return std::max(budget, 2 * 2 * max_message_bytes);
}

}  // namespace orvel::net
