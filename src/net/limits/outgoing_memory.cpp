// The outgoing memory total: an atomic count, the queues it may cut, and
// the cut itself.
#include "net/limits/outgoing_memory.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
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

void OutgoingMemory::release(std::uint64_t bytes) noexcept {
  const std::uint64_t after = total_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
  // Back under the budget after a cut that could not reach the low mark:
  // the next pass over the budget cuts again.
  const std::uint64_t budget = budget_.load(std::memory_order_relaxed);
  if (after < budget && next_shed_at_.load(std::memory_order_relaxed) != budget) [[unlikely]] {
    next_shed_at_.store(budget, std::memory_order_relaxed);
  }
}

CuttableQueue::TimePoint OutgoingMemory::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return CuttableQueue::TimePoint(std::chrono::duration_cast<CuttableQueue::TimePoint::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

void OutgoingMemory::place(std::size_t at, CuttableQueue* queue) noexcept {
  heap_[at] = queue;
  queue->filed_at_ = at;
}

void OutgoingMemory::sift_up(std::size_t at) noexcept {
  CuttableQueue* const queue = heap_[at];
  while (at > 0) {
    const std::size_t parent = (at - 1) / 2;
    if (heap_[parent]->filed_since_ <= queue->filed_since_) break;
    place(at, heap_[parent]);
    at = parent;
  }
  place(at, queue);
}

void OutgoingMemory::sift_down(std::size_t at) noexcept {
  CuttableQueue* const queue = heap_[at];
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= heap_.size()) break;
    if (child + 1 < heap_.size() && heap_[child + 1]->filed_since_ < heap_[child]->filed_since_) ++child;
    if (queue->filed_since_ <= heap_[child]->filed_since_) break;
    place(at, heap_[child]);
    at = child;
  }
  place(at, queue);
}

void OutgoingMemory::file(CuttableQueue& queue, CuttableQueue::TimePoint since) noexcept {
  queue.filed_since_ = since;
  heap_.push_back(&queue);
  sift_up(heap_.size() - 1);
}

void OutgoingMemory::unfile(CuttableQueue& queue) noexcept {
  const std::size_t at = queue.filed_at_;
  queue.filed_at_ = CuttableQueue::not_filed;
  CuttableQueue* const last = heap_.back();
  heap_.pop_back();
  if (last == &queue) return;
  place(at, last);
  if (at > 0 && heap_[(at - 1) / 2]->filed_since_ > last->filed_since_) {
    sift_up(at);
  } else {
    sift_down(at);
  }
}

void OutgoingMemory::enroll(const std::shared_ptr<CuttableQueue>& queue) {
  // Asked before the lock: how far behind it enrolls (a fresh queue is not).
  const CuttableQueue::TimePoint since = queue->behind_since().value_or(now());
  const std::lock_guard lock(mutex_);
  if (heap_.capacity() <= enrolled_) heap_.reserve(std::max<std::size_t>(64, 2 * enrolled_));
  ++enrolled_;
  queue->enrolled_ = true;
  queue->filed_self_ = queue;
  file(*queue, since);
}

void OutgoingMemory::leave(CuttableQueue& queue) noexcept {
  const std::lock_guard lock(mutex_);
  if (!queue.enrolled_) return;
  queue.enrolled_ = false;
  --enrolled_;
  if (queue.filed_at_ != CuttableQueue::not_filed) unfile(queue);
}

std::optional<OutgoingMemory::Taken> OutgoingMemory::take_earliest(CuttableQueue::TimePoint before) noexcept {
  const std::lock_guard lock(mutex_);
  while (!heap_.empty() && heap_.front()->filed_since_ < before) {
    CuttableQueue& earliest = *heap_.front();
    unfile(earliest);
    // One being destroyed waits in `leave` for this lock; unfiled, it is
    // let go without a look.
    if (auto queue = earliest.filed_self_.lock()) return Taken{std::move(queue), earliest.filed_since_};
  }
  return std::nullopt;
}

void OutgoingMemory::put_back(CuttableQueue& queue, CuttableQueue::TimePoint since) noexcept {
  const std::lock_guard lock(mutex_);
  file(queue, since);
}

void OutgoingMemory::passed() noexcept {
  // One cut at a time; pushes meanwhile go on.
  if (shedding_.exchange(true, std::memory_order_acquire)) return;
  shed();
  const std::uint64_t budget = budget_.load(std::memory_order_relaxed);
  const std::uint64_t left = total_.load(std::memory_order_relaxed);
  next_shed_at_.store(left > budget ? left + budget / 8 : budget, std::memory_order_relaxed);
  shedding_.store(false, std::memory_order_release);
}

std::size_t OutgoingMemory::shed() {
  // Queues found not behind are filed as behind from the cut's start at the
  // earliest, so that none is looked at twice in one cut; one behind only
  // since the cut began is not furthest behind, and is left for the next.
  const CuttableQueue::TimePoint start = now();
  const CuttableQueue::TimePoint stuck_since = start - stuck_window_;
  std::size_t cut = 0;
  // What the writers of the queues cut still hold, given back as their
  // connections end (within a second): counted as freed already, so that
  // the cut stops where it will have freed enough.
  std::uint64_t held_by_writers = 0;
  while (total() >= low_mark() + held_by_writers) {
    // Past the budget anyone behind before the cut began; under it, only
    // the stuck.
    const bool over_budget = total() >= budget() + held_by_writers;
    std::optional<Taken> taken = take_earliest(over_budget ? start : stuck_since);
    if (!taken) break;
    const std::optional<CuttableQueue::TimePoint> since = taken->queue->behind_since();
    if (!since || *since > taken->since) {
      // It has taken what it was behind with since it was filed.
      put_back(*taken->queue, since.value_or(start));
    } else if (const std::optional<std::uint64_t> held = taken->queue->cut()) {
      // Behind since it was filed, and every other since then or later:
      // none is further behind. Its waiting texts go now.
      held_by_writers += *held;
      ++cut;
    }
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
