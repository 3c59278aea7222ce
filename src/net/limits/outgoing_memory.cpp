// The outgoing memory total: an atomic count, the queues it may cut, and
// the cut itself.
#include "net/limits/outgoing_memory.hpp"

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

void OutgoingMemory::release(std::uint64_t bytes) noexcept {
  const std::uint64_t after = total_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
  // Back under the budget after a cut that could not reach the low mark:
  // the next pass over the budget cuts again.
  const std::uint64_t budget = budget_.load(std::memory_order_relaxed);
  if (after < budget && next_shed_at_.load(std::memory_order_relaxed) != budget) [[unlikely]] {
    next_shed_at_.store(budget, std::memory_order_relaxed);
  }
}

void OutgoingMemory::link(CuttableQueue& queue, int level) noexcept {
  queue.filed_level_ = level;
  queue.filed_next_ = nullptr;
  queue.filed_previous_ = last_[level];
  if (last_[level] != nullptr) {
    last_[level]->filed_next_ = &queue;
  } else {
    first_[level] = &queue;
    filled_[level / 64] |= std::uint64_t{1} << (level % 64);
  }
  last_[level] = &queue;
}

void OutgoingMemory::unlink(CuttableQueue& queue) noexcept {
  const int level = queue.filed_level_;
  (queue.filed_previous_ != nullptr ? queue.filed_previous_->filed_next_ : first_[level]) = queue.filed_next_;
  (queue.filed_next_ != nullptr ? queue.filed_next_->filed_previous_ : last_[level]) = queue.filed_previous_;
  if (first_[level] == nullptr) filled_[level / 64] &= ~(std::uint64_t{1} << (level % 64));
  queue.filed_previous_ = nullptr;
  queue.filed_next_ = nullptr;
  queue.filed_level_ = -1;
}

void OutgoingMemory::enroll(const std::shared_ptr<CuttableQueue>& queue) noexcept {
  const std::lock_guard lock(mutex_);
  queue->filed_self_ = queue;
  link(*queue, 0);
}

void OutgoingMemory::file(CuttableQueue& queue, std::uint64_t behind) noexcept {
  const int level = filing::level_of(behind);
  const std::lock_guard lock(mutex_);
  // A push that counted less may come after one that counted more, and a
  // queue a cut has in hand (unfiled) is filed again by the cut.
  if (queue.filed_level_ < 0 || queue.filed_level_ >= level) return;
  unlink(queue);
  link(queue, level);
}

void OutgoingMemory::leave(CuttableQueue& queue) noexcept {
  const std::lock_guard lock(mutex_);
  if (queue.filed_level_ >= 0) unlink(queue);
}

std::optional<OutgoingMemory::Taken> OutgoingMemory::take_furthest() noexcept {
  std::shared_ptr<CuttableQueue> queue;
  int level = 0;
  {
    const std::lock_guard lock(mutex_);
    while (!queue) {
      std::size_t word = filled_.size();
      while (word > 0 && filled_[word - 1] == 0) --word;
      if (word == 0) return std::nullopt;
      level = static_cast<int>((word - 1) * 64 + 63) - __builtin_clzll(filled_[word - 1]);
      CuttableQueue& first = *first_[level];
      unlink(first);
      // One being destroyed waits in `leave` for this lock; unfiled, it is
      // let go without a look.
      queue = first.filed_self_.lock();
    }
  }
  return Taken{std::move(queue), level};
}

void OutgoingMemory::put_back(CuttableQueue& queue, int level) noexcept {
  const std::lock_guard lock(mutex_);
  if (queue.filed_level_ >= level) return;
  if (queue.filed_level_ >= 0) unlink(queue);
  link(queue, level);
}

bool OutgoingMemory::refiled_lower(Taken& taken) noexcept {
  const int level = filing::level_of(taken.queue->refile_behind_bytes());
  if (level >= taken.level) {
    // Further behind than filed, when a push has yet to file it.
    taken.level = level;
    return false;
  }
  // It comes up again at its own level, if the cut gets that far.
  put_back(*taken.queue, level);
  return true;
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
  // Readers set aside while the cut looks for peers that take nothing: past
  // this many, the rest are cut by how far behind they are alone, so that a
  // cut never looks through every queue.
  constexpr std::size_t readers_looked_past = 256;
  const auto now = std::chrono::steady_clock::now();
  std::vector<Taken> readers;
  readers.reserve(readers_looked_past);
  std::size_t cut = 0;
  const auto over = [this] { return total() >= low_mark(); };

  // The furthest behind first: those whose peers take nothing are cut, the
  // others set aside. Early in a flood a reader may be as far behind as a
  // peer that never reads, whose first megabytes sit in the kernel's
  // buffers rather than in its queue.
  while (over() && readers.size() < readers_looked_past) {
    std::optional<Taken> taken = take_furthest();
    if (!taken) break;
    if (refiled_lower(*taken)) continue;
    if (!taken->queue->writer_stuck(now, stuck_window_)) {
      readers.push_back(std::move(*taken));
    } else if (taken->queue->cut()) {
      // Its texts go now; its connection notices the cut and ends.
      ++cut;
    }
  }
  // Then the readers, furthest behind first, and those not looked at.
  for (Taken& reader : readers) {
    if (over()) {
      if (reader.queue->cut()) ++cut;
    } else {
      put_back(*reader.queue, reader.level);
    }
  }
  while (over()) {
    std::optional<Taken> taken = take_furthest();
    if (!taken) break;
    if (!refiled_lower(*taken) && taken->queue->cut()) ++cut;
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
