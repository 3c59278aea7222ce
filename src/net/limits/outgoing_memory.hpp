// The memory every connection's outgoing queue holds, in one total bounded
// for the whole server. A queue entry costs its slot, its frame head and
// gather buffers, and its own bytes, once per receiver; a broadcast's shared
// text costs its size once, however many queues hold it, for as long as it
// lives. When the total passes the budget, the queues furthest behind are
// cut, largest first, until it is back under a lower mark: their texts are
// dropped at once and their connections end as a failed send. The queues
// are seen only through what the cut asks of them (CuttableQueue), so the
// count stands below the queue that counts in it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvel::net {

// A queue as the cut sees it: how far behind it is, whether its peer takes
// anything, and the cut itself. Asked only while a cut chooses, never on a
// push. The queue is owned elsewhere, by a shared pointer.
class CuttableQueue {
 public:
  // Its unsent bytes (shared texts in full) and what each of its unsent
  // entries costs besides.
  virtual std::uint64_t behind_bytes() const = 0;
  // Whether its writer has held its batch longer than `window` at `now`:
  // its peer is not taking what is written to it.
  virtual bool writer_stuck(std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::duration window) const = 0;
  // Closes it, its texts dropped at once; false when it was closed already.
  virtual bool cut() = 0;

 protected:
  ~CuttableQueue() = default;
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
  // A queue holding less is never cut, however full the total: a reader
  // that keeps up holds little, and cutting it frees little.
  std::uint64_t smallest_cut() const noexcept;

  // A writer that has held its batch longer than this writes to a peer that
  // does not read: its queue is cut before any other.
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
  void leave(const CuttableQueue* queue) noexcept;

  // Cuts the queues furthest behind, largest first, until the total is
  // under the low mark or none is left that holds enough to be cut; how
  // many it cut. Run by the push that passes the budget, on its thread.
  std::size_t shed();

 private:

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

  alignas(64) std::mutex mutex_;
  std::unordered_map<const CuttableQueue*, std::weak_ptr<CuttableQueue>> queues_;
};

// A broadcast's text, counted in `account` once while it lives (its bytes
// and its allocation), whatever number of queues hold it. Without an
// account, a plain shared text.
std::shared_ptr<const std::string> counted_text(const std::shared_ptr<OutgoingMemory>& account, std::string text);

}  // namespace orvel::net
