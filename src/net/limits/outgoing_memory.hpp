// The memory every connection's outgoing queue holds, in one total bounded
// for the whole server. A queue entry costs its slot, its frame head and
// gather buffers, and its own bytes, once per receiver; a broadcast's shared
// text costs its size once, however many queues hold it, for as long as it
// lives. When the total passes the budget, the queues furthest behind are
// cut, whatever their size, until it is back under a lower mark: their texts
// are dropped at once and their connections end as a failed send. The
// queues are seen only through what the cut asks of them (CuttableQueue), so
// the count stands below the queue that counts in it.
//
// Furthest behind is oldest: the queue whose oldest unsent text has waited
// longest, that is whose writer has held its batch longest (its peer takes
// nothing, or less than it is sent). Queues behind for longer than a stuck
// window are cut down to the low mark; the others, whose peers may only be
// waiting on a busy server, only as far as the budget itself needs.
//
// The cut finds them without looking at every queue: the queues are kept in
// a heap by since when they were last seen behind, a time that only moves
// forward, so a queue filed at a time is behind since then or later. The cut
// takes the earliest filed; if it is still behind since then, none is
// further behind and it is cut; if it has moved on, it is filed where it is
// now. Nothing is filed on a push or a write, so a cut of k queues costs k
// steps of the heap, and one more for each queue that moved on since it was
// last looked at.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvel::net {

// A queue as the cut sees it: since when it has been behind, and the cut
// itself. Asked only while a cut chooses, never on a push. The queue is
// owned elsewhere, by a shared pointer, and leaves its account in its
// destructor.
class CuttableQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Since when it has been behind, on OutgoingMemory::now's clock: when its
  // oldest unsent text was queued, or a time before that but after any
  // earlier answer. None when it has nothing unsent, or only texts its
  // writer is about to take. Never earlier than an earlier answer.
  virtual std::optional<TimePoint> behind_since() const = 0;
  // Closes it, its texts dropped at once: what its writer's batch still
  // holds in the memory, given back once the writer lets go of it (its
  // connection ends). None when it was closed already.
  virtual std::optional<std::uint64_t> cut() = 0;

 protected:
  CuttableQueue() = default;
  CuttableQueue(const CuttableQueue&) = delete;
  CuttableQueue& operator=(const CuttableQueue&) = delete;
  ~CuttableQueue() = default;

 private:
  friend class OutgoingMemory;
  static constexpr std::size_t not_filed = ~std::size_t{0};
  // Where its account files it, touched only under the account's lock: since
  // when it was behind when last looked at (or when it enrolled), and its
  // place in the account's heap.
  std::weak_ptr<CuttableQueue> filed_self_;
  TimePoint filed_since_{};
  std::size_t filed_at_ = not_filed;  // none: not enrolled, left, cut, or in a cut's hands
  bool enrolled_ = false;
};

class OutgoingMemory {
 public:
  explicit OutgoingMemory(std::uint64_t budget_bytes) noexcept;
  OutgoingMemory(const OutgoingMemory&) = delete;
  OutgoingMemory& operator=(const OutgoingMemory&) = delete;

  void set_budget(std::uint64_t bytes) noexcept;
  std::uint64_t budget() const noexcept { return budget_.load(std::memory_order_relaxed); }
  // Cutting stops once the total is under this: a quarter of the budget
  // freed at once, so that a steady flood is not met by a cut per push.
  std::uint64_t low_mark() const noexcept { return budget() / 4 * 3; }

  // The clock of `behind_since`: the monotonic clock to a few milliseconds,
  // which costs a fraction of the precise one on every batch.
  static CuttableQueue::TimePoint now() noexcept;

  // A queue behind for longer than this writes to a peer that does not
  // read: it is cut down to the low mark; one behind for less, only while
  // the total is over the budget.
  void set_stuck_window(std::chrono::steady_clock::duration window) noexcept { stuck_window_ = window; }

  std::uint64_t total() const noexcept { return total_.load(std::memory_order_relaxed); }
  // Queues cut since the start.
  std::uint64_t cuts() const noexcept { return cuts_.load(std::memory_order_relaxed); }

  // Counted on every push to every queue: one relaxed add, and a check of
  // the mark that starts a cut (on the same cache line). True when the total
  // is past it: the caller then calls `passed`, once what it counted is in
  // place, so that the cut sees it.
  [[nodiscard]] bool add(std::uint64_t bytes) noexcept {
    const std::uint64_t after = total_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    return after > next_shed_at_.load(std::memory_order_relaxed);
  }
  // The total has passed the budget: a cut, unless one is under way.
  void passed() noexcept;
  void release(std::uint64_t bytes) noexcept;

  // The queues the cut chooses from: a queue enrolls when it is made and
  // leaves as it is destroyed.
  void enroll(const std::shared_ptr<CuttableQueue>& queue);
  void leave(CuttableQueue& queue) noexcept;

  // Cuts the queues furthest behind, whatever their size: those behind for
  // longer than the stuck window until the total is under the low mark, then
  // the others until it is under the budget, of those behind before the cut
  // began; how many it cut. Run by the push that passes the budget, on its
  // thread.
  std::size_t shed();

 private:
  // A queue a cut has taken out of the heap, and since when it was filed.
  struct Taken {
    std::shared_ptr<CuttableQueue> queue;
    CuttableQueue::TimePoint since;
  };
  // Under the lock: the heap of queues, the earliest filed first.
  void file(CuttableQueue& queue, CuttableQueue::TimePoint since) noexcept;
  void unfile(CuttableQueue& queue) noexcept;
  void sift_up(std::size_t at) noexcept;
  void sift_down(std::size_t at) noexcept;
  void place(std::size_t at, CuttableQueue* queue) noexcept;
  // The queue filed earliest, if it was filed before `before`, taken out of
  // the heap; none when there is none such.
  std::optional<Taken> take_earliest(CuttableQueue::TimePoint before) noexcept;
  void put_back(CuttableQueue& queue, CuttableQueue::TimePoint since) noexcept;

  // What every push touches, on a line of its own.
  alignas(64) std::atomic<std::uint64_t> total_{0};
  // The budget, or above it after a cut that could not get under the low
  // mark: the next attempt waits until the total has grown by an eighth of
  // the budget, not one per push.
  std::atomic<std::uint64_t> next_shed_at_;
  std::atomic<std::uint64_t> budget_;
  std::atomic<bool> shedding_{false};
  std::atomic<std::uint64_t> cuts_{0};
  // A reader at 2 MiB/s takes a megabyte batch in half a second.
  std::chrono::steady_clock::duration stuck_window_ = std::chrono::seconds(2);

  // Held for a few steps of the heap: never while a queue's lock is held,
  // and no queue is asked anything under it.
  alignas(64) std::mutex mutex_;
  // Every enrolled queue but those a cut has in hand or has cut. Its room
  // is kept at the number enrolled, so putting one back never allocates.
  std::vector<CuttableQueue*> heap_;
  std::size_t enrolled_ = 0;
};

// A broadcast's text, counted in `account` once while it lives (its bytes
// and its allocation), whatever number of queues hold it. Without an
// account, a plain shared text.
std::shared_ptr<const std::string> counted_text(const std::shared_ptr<OutgoingMemory>& account, std::string text);

}  // namespace orvel::net
