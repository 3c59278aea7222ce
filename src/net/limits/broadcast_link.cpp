// The turns of waiting broadcasts, given by one timer on the link's worker.
#include "net/limits/broadcast_link.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

namespace orvel::net {

namespace asio = boost::asio;
using Clock = BroadcastShares::Clock;

// Returns a shared_ptr because offer, arm and on_timer call shared_from_this, so every link must
// be owned by one.
std::shared_ptr<BroadcastLink> BroadcastLink::create(const asio::any_io_executor& executor, BroadcastBudget total,
                                                     std::uint64_t full_rate_players) {
  return std::make_shared<BroadcastLink>(executor, total, full_rate_players);
}

namespace {

// Clamps to the largest value on overflow instead of wrapping, so a huge cost still reads as huge.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// The total as deliveries: its rates and bursts for `players` at once.
BroadcastBudget for_players(BroadcastBudget total, std::uint64_t players) noexcept {
  // With zero or one full-rate player the budget stays as given, since it is never multiplied.
  if (players <= 1) return total;
  return BroadcastBudget{saturating_product(total.lines_per_second, players),
                         saturating_product(total.bytes_per_second, players),
                         saturating_product(total.burst_lines, players),
                         saturating_product(total.burst_bytes, players)};
}

}  // namespace

BroadcastLink::BroadcastLink(const asio::any_io_executor& executor, BroadcastBudget total,
                             std::uint64_t full_rate_players)
    : timer_(executor), full_rate_players_(full_rate_players), shares_(for_players(total, full_rate_players)) {}

std::uint64_t BroadcastLink::receivers() const noexcept {
  // Zero turns scaling off: each broadcast counts once.
  if (full_rate_players_ == 0) return 1;
  // For example, with 100 full-rate players a broadcast counts 100 times at 40 players and 250
  // times at 250 players, against a total scaled by 100.
  return std::max(full_rate_players_, players_.load(std::memory_order_relaxed));
}

bool BroadcastLink::offer(Address address, Ticket ticket, std::uint64_t lines, std::uint64_t bytes, Turn turn) {
  bool sooner = false;
  const std::uint64_t times = receivers();
  lines = saturating_product(lines, times);
  bytes = saturating_product(bytes, times);
  {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // A broadcast booked at once never needs its turn, so the callback is dropped here.
    if (shares_.offer(address, ticket, lines, bytes, now)) return true;
    turns_.emplace(ticket, std::move(turn));
    const auto next = shares_.next_release(now);
    // Only an earlier release needs the timer moved. A later one is reached by the re-arm in
    // on_timer.
    if (next < armed_for_) {
      armed_for_ = next;
      sooner = true;
    }
  }
  // The timer is only touched on its own executor, so the change is posted there. The captured
  // pointer keeps the link alive until arm runs.
  if (sooner) asio::post(timer_.get_executor(), [self = shared_from_this()] { self->arm(); });
  return false;
}

void BroadcastLink::withdraw(Address address, Ticket ticket) {
  const std::lock_guard lock(mutex_);
  shares_.withdraw(address, ticket);
  turns_.erase(ticket);
}

void BroadcastLink::arm() {
  Clock::time_point at;
  {
    const std::lock_guard lock(mutex_);
    at = armed_for_;
  }
  // The largest time point means nothing waits, so no wait is started.
  if (at == Clock::time_point::max()) return;
  // Setting the expiry ends a wait set for later; its handler sees the
  // cancellation and does nothing.
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec != asio::error::operation_aborted) self->on_timer();
  });
}

void BroadcastLink::on_timer() {
  // Reused on each firing so a release does not allocate a fresh ticket list.
  thread_local std::vector<Ticket> released;
  std::vector<Turn> due;
  {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    released.clear();
    shares_.release(now, released);
    due.reserve(released.size());
    for (const Ticket ticket : released) {
      const auto found = turns_.find(ticket);
      // A released ticket with no stored turn is skipped.
      if (found == turns_.end()) continue;
      due.push_back(std::move(found->second));
      turns_.erase(found);
    }
    // Set under the lock so a concurrent offer compares against the true next release.
    armed_for_ = shares_.next_release(now);
  }
  // Turns run after the lock is released, so they may call offer or withdraw without deadlock.
  for (Turn& turn : due) turn();
  // A release already due sets an expiry in the past, so the wait completes at once.
  arm();
}

}  // namespace orvel::net
