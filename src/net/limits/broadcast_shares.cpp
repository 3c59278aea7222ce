// The fair division of the broadcast total: tags, turns and the total's room.
#include "net/limits/broadcast_shares.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace orvel::net {

namespace {

// `amount` at `per_second`, in nanoseconds, held far inside 64 bits (years)
// so that the tags never wrap.
std::uint64_t link_nanoseconds(std::uint64_t amount, std::uint64_t per_second) noexcept {
  if (per_second == 0) return 0;
  const long double nanos = static_cast<long double>(amount) * 1e9L / static_cast<long double>(per_second);
  return static_cast<std::uint64_t>(std::min(nanos, 1e17L));
}

}  // namespace

BroadcastShares::BroadcastShares(BroadcastBudget total) noexcept
    : total_(total),
      unlimited_(total.lines_per_second == 0 && total.bytes_per_second == 0),
      lines_per_second_(total.lines_per_second),
      bytes_per_second_(total.bytes_per_second) {}

BroadcastShares::Tag BroadcastShares::cost(std::uint64_t lines, std::uint64_t bytes) const noexcept {
  // At least a nanosecond, so that an address's tags always move on.
  return std::max<Tag>({link_nanoseconds(lines, lines_per_second_), link_nanoseconds(bytes, bytes_per_second_), 1});
}

bool BroadcastShares::offer(Address address, Ticket ticket, std::uint64_t lines, std::uint64_t bytes,
                            Clock::time_point now) {
  if (unlimited_) return true;
  const Tag own_cost = cost(lines, bytes);
  if (queues_.empty() && total_.due(lines, bytes, now) <= now) {
    total_.book(lines, bytes, now);
    virtual_time_ += own_cost;
    return true;
  }
  auto [found, fresh] = queues_.try_emplace(address);
  std::deque<Waiting>& queue = found->second;
  const Tag start = fresh ? virtual_time_ : std::max(virtual_time_, queue.back().finish);
  queue.push_back(Waiting{ticket, lines, bytes, start + own_cost, next_order_++});
  ++waiting_;
  if (fresh) enter_turns(address, queue);
  return false;
}

void BroadcastShares::enter_turns(Address address, const std::deque<Waiting>& queue) {
  turns_.emplace(Turn{queue.front().finish, queue.front().order}, address);
}

void BroadcastShares::release(Clock::time_point now, std::vector<Ticket>& released) {
  while (!turns_.empty()) {
    const auto next = turns_.begin();
    const auto found = queues_.find(next->second);
    std::deque<Waiting>& queue = found->second;
    const Waiting& head = queue.front();
    // A turn is never passed over: a large broadcast would wait for ever
    // behind small ones that fit.
    if (total_.due(head.lines, head.bytes, now) > now) return;
    total_.book(head.lines, head.bytes, now);
    virtual_time_ = std::max(virtual_time_, head.finish);
    released.push_back(head.ticket);
    queue.pop_front();
    --waiting_;
    turns_.erase(next);
    if (queue.empty()) {
      queues_.erase(found);
    } else {
      enter_turns(found->first, queue);
    }
  }
}

BroadcastShares::Clock::time_point BroadcastShares::next_release(Clock::time_point now) const {
  if (turns_.empty()) return Clock::time_point::max();
  const Waiting& head = queues_.at(turns_.begin()->second).front();
  return total_.due(head.lines, head.bytes, now);
}

bool BroadcastShares::withdraw(Address address, Ticket ticket) {
  const auto found = queues_.find(address);
  if (found == queues_.end()) return false;
  std::deque<Waiting>& queue = found->second;
  const auto gone = std::find_if(queue.begin(), queue.end(), [&](const Waiting& w) { return w.ticket == ticket; });
  if (gone == queue.end()) return false;
  turns_.erase(Turn{queue.front().finish, queue.front().order});
  // The ones behind it are tagged as if it had never been offered.
  Tag start = gone == queue.begin() ? virtual_time_ : std::prev(gone)->finish;
  for (auto later = queue.erase(gone); later != queue.end(); ++later) {
    later->finish = std::max(start, virtual_time_) + cost(later->lines, later->bytes);
    start = later->finish;
  }
  --waiting_;
  if (queue.empty()) {
    queues_.erase(found);
  } else {
    enter_turns(address, queue);
  }
  return true;
}

}  // namespace orvel::net
