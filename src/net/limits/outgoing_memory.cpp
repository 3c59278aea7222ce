// The outgoing memory total: an atomic count, the queues it may cut, and
// the cut itself.
#include "net/limits/outgoing_memory.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>
#include <vector>

#include "net/limits/limits.hpp"

namespace orvel::net {

OutgoingMemory::OutgoingMemory(std::uint64_t budget_bytes) noexcept
    : next_shed_at_(budget_bytes), budget_(budget_bytes) {}

void OutgoingMemory::set_budget(std::uint64_t bytes) noexcept {
  budget_.store(bytes, std::memory_order_relaxed);
  next_shed_at_.store(bytes, std::memory_order_relaxed);
}

std::uint64_t OutgoingMemory::smallest_cut() const noexcept {
  return std::min<std::uint64_t>(std::uint64_t{1} << 20, budget() / 64);
}

void OutgoingMemory::release(std::uint64_t bytes) noexcept {
  const std::uint64_t after = total_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
  // Back under the budget after a cut that could not reach the low mark:
  // the next pass over the budget cuts again.
  const std::uint64_t budget = budget_.load(std::memory_order_relaxed);
  if (after < budget && next_shed_at_.load(std::memory_order_relaxed) != budget) [[unlikely]] {
    next_shed_at_.store(budget, std::memory_order_relaxed);
  }
}

void OutgoingMemory::enroll(const std::shared_ptr<CuttableQueue>& queue) {
  const std::lock_guard lock(mutex_);
  queues_.emplace(queue.get(), queue);
}

void OutgoingMemory::leave(const CuttableQueue* queue) noexcept {
  const std::lock_guard lock(mutex_);
  queues_.erase(queue);
}

void OutgoingMemory::passed() noexcept {
  // One cut at a time; pushes meanwhile go on.
  if (shedding_.exchange(true, std::memory_order_acquire)) return;
  try {
    shed();
  } catch (const std::bad_alloc&) {
    // No room to list the queues: the next pass over the mark tries again.
  }
  const std::uint64_t budget = budget_.load(std::memory_order_relaxed);
  const std::uint64_t left = total_.load(std::memory_order_relaxed);
  next_shed_at_.store(left > budget ? left + budget / 8 : budget, std::memory_order_relaxed);
  shedding_.store(false, std::memory_order_release);
}

std::size_t OutgoingMemory::shed() {
  struct Candidate {
    bool stuck;
    std::uint64_t behind;
    std::shared_ptr<CuttableQueue> queue;
  };
  const std::uint64_t smallest = smallest_cut();
  const auto now = std::chrono::steady_clock::now();
  std::vector<Candidate> candidates;
  {
    // A queue being destroyed no longer locks (its `leave` waits here); the
    // ones taken are let go below, after the lock.
    const std::lock_guard lock(mutex_);
    candidates.reserve(queues_.size());
    for (const auto& [key, weak] : queues_) {
      auto queue = weak.lock();
      if (!queue) continue;
      const std::uint64_t behind = queue->behind_bytes();
      if (behind >= smallest) candidates.push_back({queue->writer_stuck(now, stuck_window_), behind, std::move(queue)});
    }
  }
  // Queues whose peers take nothing go first, largest first; a reader that
  // keeps up is cut only when those are not enough. Early in a flood a
  // reader may be as far behind as a peer that never reads, whose first
  // megabytes sit in the kernel's buffers rather than in its queue.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.stuck != b.stuck ? a.stuck : a.behind > b.behind;
  });
  std::size_t cut = 0;
  for (const Candidate& candidate : candidates) {
    if (total() < low_mark()) break;
    // The queue's texts go now; its connection notices the cut and ends.
    if (candidate.queue->cut()) ++cut;
  }
  cuts_.fetch_add(cut, std::memory_order_relaxed);
  return cut;
}

namespace {

// A text and the account it is counted in, in one allocation with the
// shared pointer's count.
struct CountedText {
  CountedText(std::string value, std::shared_ptr<OutgoingMemory> to) noexcept
      : text(std::move(value)), account(std::move(to)), bytes(text.capacity() + sizeof(CountedText) + 16) {
    if (account->add(bytes)) account->passed();
  }
  CountedText(const CountedText&) = delete;
  CountedText& operator=(const CountedText&) = delete;
  ~CountedText() { account->release(bytes); }

  std::string text;
  std::shared_ptr<OutgoingMemory> account;
  std::uint64_t bytes;
};

}  // namespace

std::shared_ptr<const std::string> counted_text(const std::shared_ptr<OutgoingMemory>& account, std::string text) {
  if (!account) return std::make_shared<const std::string>(std::move(text));
  auto counted = std::make_shared<CountedText>(std::move(text), account);
  const std::string* view = &counted->text;
  return {std::move(counted), view};
}

std::uint64_t default_outgoing_budget_bytes() noexcept { return default_incoming_budget_bytes(); }

}  // namespace orvel::net
