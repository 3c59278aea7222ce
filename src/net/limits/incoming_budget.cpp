// The shared budget of incoming message bytes: a count under a lock, the
// holders by age, the addresses in line by what they hold, and who gives
// way when the budget is spent.
#include "net/limits/incoming_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "net/limits/limits.hpp"

namespace orvel::net {

std::uint64_t IncomingBudget::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::size_t IncomingBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return waits_.size();
}

std::size_t IncomingBudget::holders() const {
  const std::lock_guard lock(mutex_);
  return holders_.size();
}

std::uint64_t IncomingBudget::given_way() const {
  const std::lock_guard lock(mutex_);
  return given_way_;
}

template <class Change>
void IncomingBudget::change_locked(IncomingAddress& address, Change change) {
  unlist_locked(address);
  change();
  list_locked(address);
}

IncomingHolder* IncomingBudget::next_of(const IncomingAddress& address) noexcept {
  if (!address.holders_.empty() && address.holders_.front()->wanted_ != 0) return address.holders_.front();
  return address.waiting_.empty() ? nullptr : address.waiting_.front();
}

IncomingBudget::Place IncomingBudget::place_of(const IncomingAddress& address) noexcept {
  std::uint64_t stuck = 0;
  for (const IncomingHolder* holder : address.waiting_) stuck += holder->held_;
  return Place{address.held_ - std::min(stuck, address.held_), address.held_};
}

void IncomingBudget::unlist_locked(IncomingAddress& address) {
  if (const IncomingHolder* next = next_of(address)) line_.erase({place_of(address), next->waited_, &address});
  largest_.erase({address.held_ - address.returning_, &address});
}

void IncomingBudget::list_locked(IncomingAddress& address) {
  if (const IncomingHolder* next = next_of(address)) line_.insert({place_of(address), next->waited_, &address});
  if (address.held_ > address.returning_) largest_.insert({address.held_ - address.returning_, &address});
}

bool IncomingBudget::oldest_locked(const IncomingHolder& holder) const noexcept {
  return holder.number_ != 0 && holders_.begin()->second.get() == &holder;
}

bool IncomingBudget::oldest_of_address(const IncomingHolder& holder) noexcept {
  const auto& holders = holder.address_->holders_;
  return holder.number_ != 0 && holders.front() == &holder;
}

bool IncomingBudget::capped(const IncomingHolder& holder, std::uint64_t bytes) noexcept {
  return holder.address_cap_ != 0 && holder.address_->held_ + bytes > holder.address_cap_ &&
         !oldest_of_address(holder);
}

bool IncomingBudget::passes_a_wait_locked(const IncomingHolder& holder) const noexcept {
  const IncomingAddress& address = *holder.address_;
  // Its own address's waits came first, unless it is the address's oldest
  // holder, which goes first within its address.
  if (!address.waiting_.empty() && !oldest_of_address(holder)) return true;
  // An address in line whose place is no later goes first, unless its cap
  // holds it back.
  const Place place = place_of(address);
  for (const auto& [its_place, order, waiting] : line_) {
    if (place < its_place) return false;
    const IncomingHolder* next = next_of(*waiting);
    if (!capped(*next, next->wanted_)) return true;
  }
  return false;
}

bool IncomingBudget::try_take(const Holder& holder, std::uint64_t bytes) {
  if (bytes == 0) return true;
  const std::lock_guard lock(mutex_);
  if (holder->giving_way_) return false;
  if (!oldest_locked(*holder)) {
    if (capped(*holder, bytes) || passes_a_wait_locked(*holder) || held_ + bytes > total_) return false;
  }
  take_locked(holder, bytes);
  return true;
}

void IncomingBudget::wait(const Holder& holder, std::uint64_t bytes, std::function<void()> granted) {
  Calls calls;
  {
    const std::lock_guard lock(mutex_);
    if (holder->giving_way_) {
      // Its connection is ending: the wait is dropped as it stands.
      holder->dropped_ = true;
      return;
    }
    if (bytes == 0) {
      calls.push_back(std::move(granted));
    } else {
      IncomingAddress& address = *holder->address_;
      change_locked(address, [&] {
        holder->wanted_ = bytes;
        holder->waited_ = next_wait_++;
        holder->granted_ = std::move(granted);
        holder->dropped_ = false;
        address.waiting_.push_back(holder.get());
      });
      waits_.emplace(holder->waited_, holder);
      grant_locked(calls);
    }
  }
  run(calls);
}

bool IncomingBudget::cancel(const Holder& holder) {
  Calls calls;
  {
    const std::lock_guard lock(mutex_);
    if (holder->dropped_) {
      holder->dropped_ = false;
      return true;
    }
    if (holder->wanted_ == 0) return false;
    holder->granted_ = nullptr;
    unqueue_locked(*holder);
    // The wait that left may have held back others.
    grant_locked(calls);
  }
  run(calls);
  return true;
}

void IncomingBudget::give_back(const Holder& holder, std::uint64_t bytes) {
  Calls calls;
  {
    const std::lock_guard lock(mutex_);
    give_back_locked(*holder, bytes);
    grant_locked(calls);
  }
  run(calls);
}

void IncomingBudget::reconsider() {
  Calls calls;
  {
    const std::lock_guard lock(mutex_);
    if (waits_.empty()) return;
    const Clock::time_point now = now_();
    if (now < next_look_) return;
    next_look_ = now + patience_ / 10;
    grant_locked(calls);
  }
  run(calls);
}

void IncomingBudget::take_locked(const Holder& holder, std::uint64_t bytes) {
  IncomingAddress& address = *holder->address_;
  const bool fresh = holder->number_ == 0;
  change_locked(address, [&] {
    address.held_ += bytes;
    holder->held_ += bytes;
    if (fresh) {
      // Holding again after it held nothing, it is the youngest holder.
      holder->number_ = next_number_++;
      address.holders_.push_back(holder.get());
    }
  });
  address.served_.fetch_add(1, std::memory_order_relaxed);
  if (fresh) holders_.emplace(holder->number_, holder);
  held_ += bytes;
  holder->grown_ = ++takes_;
  holder->grown_at_ = now_();
}

void IncomingBudget::give_back_locked(IncomingHolder& holder, std::uint64_t bytes) {
  bytes = std::min(bytes, holder.held_);
  if (bytes == 0) return;
  IncomingAddress& address = *holder.address_;
  const bool last = bytes == holder.held_;
  change_locked(address, [&] {
    address.held_ -= bytes;
    holder.held_ -= bytes;
    if (holder.giving_way_) address.returning_ -= std::min(bytes, address.returning_);
    if (last) std::erase(address.holders_, &holder);
  });
  held_ -= bytes;
  if (holder.giving_way_) returning_ -= std::min(bytes, returning_);
  if (last) {
    // The caller keeps the holder alive past its place among the holders.
    const std::uint64_t number = holder.number_;
    holder.number_ = 0;
    holders_.erase(number);
  }
}

IncomingBudget::Holder IncomingBudget::unqueue_locked(IncomingHolder& holder) {
  IncomingAddress& address = *holder.address_;
  change_locked(address, [&] {
    std::erase(address.waiting_, &holder);
    holder.wanted_ = 0;
  });
  const auto found = waits_.find(holder.waited_);
  Holder kept = std::move(found->second);
  waits_.erase(found);
  return kept;
}

void IncomingBudget::grant_one_locked(IncomingHolder& holder, Calls& calls) {
  const std::uint64_t bytes = holder.wanted_;
  calls.push_back(std::move(holder.granted_));
  holder.granted_ = nullptr;
  const Holder kept = unqueue_locked(holder);
  take_locked(kept, bytes);
}

void IncomingBudget::give_way_locked(IncomingHolder& holder, Calls& calls) {
  // A holder holding anything is kept alive by its place among the holders.
  if (holder.wanted_ != 0) {
    holder.granted_ = nullptr;
    holder.dropped_ = true;
    unqueue_locked(holder);
  }
  IncomingAddress& address = *holder.address_;
  change_locked(address, [&] {
    holder.giving_way_ = true;
    address.returning_ += holder.held_;
  });
  returning_ += holder.held_;
  ++given_way_;
  if (holder.give_way_) calls.push_back(holder.give_way_);
}

void IncomingBudget::grant_locked(Calls& calls) {
  for (;;) {
    // The oldest holder never waits.
    if (!holders_.empty()) {
      IncomingHolder& oldest = *holders_.begin()->second;
      if (oldest.wanted_ != 0) {
        grant_one_locked(oldest, calls);
        continue;
      }
    }
    // First in line: the address holding least whose cap lets it take.
    IncomingHolder* head = nullptr;
    for (const auto& [place, order, address] : line_) {
      IncomingHolder* next = next_of(*address);
      if (!capped(*next, next->wanted_)) {
        head = next;
        break;
      }
    }
    if (head == nullptr) return;
    if (held_ + head->wanted_ <= total_) {
      grant_one_locked(*head, calls);
      continue;
    }
    // The rest wait behind it: a large wait is not passed by smaller ones.
    make_room_locked(*head->address_, head->wanted_, calls);
    return;
  }
}

void IncomingBudget::make_room_locked(const IncomingAddress& waiting, std::uint64_t bytes, Calls& calls) {
  const std::uint64_t short_by = held_ + bytes - total_;
  if (returning_ >= short_by) return;
  std::uint64_t missing = short_by - returning_;
  // What the waiting address will hold once served: an address gives way
  // only while it holds more than that.
  const std::uint64_t after = waiting.held_ + bytes;
  const IncomingHolder* oldest = holders_.empty() ? nullptr : holders_.begin()->second.get();
  const Clock::time_point slow_since = now_() - patience_;
  // Never the oldest holder (it always finishes, so that some message does
  // whatever the others do), nor one that waits itself, nor one whose
  // messages have all arrived, nor one whose share grew within the patience.
  const auto may_give_way = [&](const IncomingHolder& holder) {
    return !holder.giving_way_ && &holder != oldest && holder.wanted_ == 0 &&
           !holder.arrived_.load(std::memory_order_relaxed) && holder.grown_at_ <= slow_since;
  };
  while (missing > 0) {
    IncomingHolder* slowest = nullptr;
    for (auto it = largest_.rbegin(); it != largest_.rend() && slowest == nullptr; ++it) {
      const auto& [held, largest] = *it;
      if (held <= after) return;
      if (largest == &waiting) continue;
      for (IncomingHolder* holder : largest->holders_) {
        if (!may_give_way(*holder)) continue;
        if (slowest == nullptr || holder->grown_ < slowest->grown_) slowest = holder;
      }
    }
    if (slowest == nullptr) return;
    missing -= std::min(missing, slowest->held_);
    give_way_locked(*slowest, calls);
  }
}

void IncomingBudget::run(Calls& calls) {
  for (auto& call : calls) {
    if (call) call();
  }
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
