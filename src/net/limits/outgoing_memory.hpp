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
// The cut finds the furthest behind without looking at every queue: the
// queues are filed by how far behind they are, in levels a quarter of an
// octave wide, and a queue files itself again only when it grows past its
// level (a push compares one number it holds already). A queue that has
// caught up since stays filed too high until a cut looks at it and files it
// where it is now, so a cut of k queues looks at about k queues, plus the
// ones that caught up since they were filed, each once.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvel::net {

// A queue as the cut sees it: how far behind it is, whether its peer takes
// anything, and the cut itself. Asked only while a cut chooses, never on a
// push. The queue is owned elsewhere, by a shared pointer.
class CuttableQueue {
 public:
  // Its unsent bytes (shared texts in full) and what each of its unsent
  // entries costs besides.
  virtual std::uint64_t behind_bytes() const = 0;
  // The same, for a cut that files the queue by it: from then on the queue
  // files itself again (OutgoingMemory::file) once it is further behind
  // than `OutgoingMemory::filing_ceiling` of what this returned.
  virtual std::uint64_t refile_behind_bytes() = 0;
  // Whether its writer has held its batch longer than `window` at `now`:
  // its peer is not taking what is written to it.
  virtual bool writer_stuck(std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::duration window) const = 0;
  // Closes it, its texts dropped at once; false when it was closed already.
  virtual bool cut() = 0;

 protected:
  CuttableQueue() = default;
  CuttableQueue(const CuttableQueue&) = delete;
  CuttableQueue& operator=(const CuttableQueue&) = delete;
  ~CuttableQueue() = default;

 private:
  friend class OutgoingMemory;
  // Where its account files it: touched only under the account's lock.
  std::weak_ptr<CuttableQueue> filed_self_;
  CuttableQueue* filed_previous_ = nullptr;
  CuttableQueue* filed_next_ = nullptr;
  int filed_level_ = -1;  // none: not enrolled, left, cut, or in a cut's hands
};

// The levels queues are filed at by how far behind they are: all under 256
// bytes in one, then each octave in four.
namespace filing {

inline constexpr int levels = 1 + (64 - 8) * 4;

constexpr int level_of(std::uint64_t bytes) noexcept {
  if (bytes < 256) return 0;
  const int octave = 63 - __builtin_clzll(bytes);
  const auto quarter = static_cast<int>((bytes >> (octave - 2)) & 3);
  return 1 + (octave - 8) * 4 + quarter;
}

// The most bytes filed at a level.
constexpr std::uint64_t ceiling(int level) noexcept {
  if (level == 0) return 255;
  const int octave = 8 + (level - 1) / 4;
  const auto next_quarter = static_cast<std::uint64_t>(4 + (level - 1) % 4 + 1);
  return next_quarter == 8 && octave == 63 ? ~std::uint64_t{0} : (next_quarter << (octave - 2)) - 1;
}

static_assert(level_of(255) == 0 && level_of(256) == 1 && level_of(319) == 1 && level_of(320) == 2);
static_assert(ceiling(level_of(1000)) >= 1000 && level_of(ceiling(level_of(1000)) + 1) == level_of(1000) + 1);
static_assert(level_of(~std::uint64_t{0}) == levels - 1 && ceiling(levels - 1) == ~std::uint64_t{0});

}  // namespace filing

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

  // The most bytes a queue `bytes` behind is filed with: past it, it files
  // itself again. Each octave from 256 bytes up is four levels (all under
  // 256 bytes one), so the cut takes the furthest behind to within a
  // quarter of what it holds.
  static constexpr std::uint64_t filing_ceiling(std::uint64_t bytes) noexcept {
    return filing::ceiling(filing::level_of(bytes));
  }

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

  // The queues the cut chooses from: a queue enrolls when it is made (filed
  // as holding nothing, up to `filing_ceiling(0)`) and leaves as it is
  // destroyed. In between it files itself again, outside its own lock, once
  // it has grown past the ceiling of where it was filed: `behind` is what it
  // held then. A queue is only ever filed higher this way.
  void enroll(const std::shared_ptr<CuttableQueue>& queue) noexcept;
  void file(CuttableQueue& queue, std::uint64_t behind) noexcept;
  void leave(CuttableQueue& queue) noexcept;

  // Cuts the queues furthest behind, whatever their size, until the total is
  // under the low mark or none is left; how many it cut. Those whose peers
  // take nothing go first; a reader is cut only when they are not enough.
  // Run by the push that passes the budget, on its thread.
  std::size_t shed();

 private:
  // A queue a cut has taken from its level, and the level.
  struct Taken {
    std::shared_ptr<CuttableQueue> queue;
    int level = 0;
  };
  // Under the lock: in and out of a level's list (the newest filed last).
  void link(CuttableQueue& queue, int level) noexcept;
  void unlink(CuttableQueue& queue) noexcept;
  // The queue filed furthest behind, the first filed of its level, taken
  // out of the files; none when every queue is taken or none is filed.
  std::optional<Taken> take_furthest() noexcept;
  // A queue taken out filed again at `level`, or higher where a push has
  // filed it meanwhile.
  void put_back(CuttableQueue& queue, int level) noexcept;
  // Asks a queue taken out how far behind it is: when it has caught up
  // since it was filed, files it where it is now and says so.
  bool refiled_lower(Taken& taken) noexcept;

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

  // Held for a few pointers' change: never while a queue's lock is held, and
  // no queue is asked anything under it.
  alignas(64) std::mutex mutex_;
  // The first and last queue filed at each level, and which levels hold any.
  std::array<CuttableQueue*, filing::levels> first_{};
  std::array<CuttableQueue*, filing::levels> last_{};
  std::array<std::uint64_t, (filing::levels + 63) / 64> filled_{};
};

// A broadcast's text, counted in `account` once while it lives (its bytes
// and its allocation), whatever number of queues hold it. Without an
// account, a plain shared text.
std::shared_ptr<const std::string> counted_text(const std::shared_ptr<OutgoingMemory>& account, std::string text);

}  // namespace orvel::net
