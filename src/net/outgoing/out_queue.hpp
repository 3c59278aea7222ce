// The outgoing queue of one connection: shared immutable message texts that
// any thread may queue without waiting, drained by the connection's writer a
// batch at a time so that several texts go out in one gather write.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/limits/outgoing_memory.hpp"
#include "net/outgoing/out_text.hpp"

namespace orvel::net {

class OutQueue;

// What one queued text costs besides what it holds (OutText::held_bytes):
// its slot in the queue's list, with room for as many again as the list
// grows, and at write time its frame head and the gather buffers of its
// pieces (usually one to four).
inline constexpr std::uint64_t out_entry_bytes = 128;
static_assert(out_entry_bytes >= 2 * sizeof(OutText) + 10 + 4 * 2 * sizeof(void*));

// The texts the writer took in one go, oldest first. They count as unsent
// output until the batch is destroyed, that is until the writer is done
// writing them.
class OutBatch {
 public:
  OutBatch(OutBatch&& other) noexcept;
  OutBatch& operator=(OutBatch&& other) noexcept;
  OutBatch(const OutBatch&) = delete;
  OutBatch& operator=(const OutBatch&) = delete;
  ~OutBatch();

  const std::vector<OutText>& texts() const { return texts_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  friend class OutQueue;
  OutBatch(std::shared_ptr<OutQueue> queue, std::vector<OutText> texts, std::uint64_t bytes, std::uint64_t held);
  void release() noexcept;

  std::shared_ptr<OutQueue> queue_;
  std::vector<OutText> texts_;
  std::uint64_t bytes_ = 0;
  std::uint64_t held_ = 0;  // counted in the outgoing memory
};

// Unbounded multi-producer, single-consumer queue. Producers call `push` from
// any thread; the one writer awaits `next_batch` on the executor given at
// creation, which must be single-threaded (one io_context thread or a
// strand): the writer is woken by posting to it.
//
// With an account, what the queue holds counts in the server's outgoing
// memory (see net/limits/outgoing_memory.hpp), which may cut it. Final, so
// that its own calls are direct: only the cut calls through CuttableQueue.
class OutQueue final : public std::enable_shared_from_this<OutQueue>, public CuttableQueue {
 public:
  static std::shared_ptr<OutQueue> create(boost::asio::any_io_executor writer_executor,
                                          std::shared_ptr<OutgoingMemory> account = nullptr);

  OutQueue(const OutQueue&) = delete;
  OutQueue& operator=(const OutQueue&) = delete;
  ~OutQueue();

  // How soon a waiting writer takes what it is woken for: a reply at once;
  // a broadcast's text once its worker has run what else is ready, the
  // wake-ups of other broadcasts' texts among them, so that one write takes
  // them all instead of a write each.
  enum class Wake { at_once, after_ready_work };
  // Where the outgoing memory counts a text's shared texts: with the entry,
  // in full (a reply's), or once for every receiver where they were made
  // (a broadcast's, see counted_text).
  enum class SharedTexts { with_entry, where_made };

  // Queues a text; never waits. Refused (false, the text dropped) once the
  // queue is closed. A null text is refused too.
  bool push(OutText text, Wake wake = Wake::at_once, SharedTexts shared = SharedTexts::with_entry);
  // The same for a text whose cost `held` (out_entry_bytes and its
  // held_bytes without shared texts) the caller has counted in `account`
  // already: a broadcast counts every queue's entry in one add rather than
  // one per queue. True when the queue keeps that count; false when it
  // refused the text or counts in another account, and the caller gives
  // `held` back.
  bool push_counted(OutText text, Wake wake, std::uint64_t held, const OutgoingMemory* account);

  // Ask the processor to fetch what the next push will touch without waiting
  // for it, so that a loop over thousands of queues overlaps their cache
  // misses instead of taking them one after the other: first the lock and
  // the list, a few queues ahead; then, once they have come, the slot the
  // text will be stored in (read from the list's line).
  void prefetch_lines() const noexcept {
    __builtin_prefetch(&mutex_, 1);
    __builtin_prefetch(&texts_, 1);
  }
  void prefetch_slot() const noexcept {
    if (const void* slot = next_slot_.load(std::memory_order_relaxed)) __builtin_prefetch(slot, 1);
  }

  // Ends the queue: later pushes are refused, texts not yet taken are
  // dropped, and a waiting writer is told the queue is closed.
  void close();
  bool is_closed() const;
  // Closes the queue for falling furthest behind when the outgoing memory
  // is over its budget: what the writer's batch still holds in it; none
  // when it was closed already. Its connection then ends as a failed send.
  std::optional<std::uint64_t> cut() override;
  bool was_cut() const;
  // A reply (a text queued to be taken at once) was queued at `since` or
  // later: someone waits on this connection's answers.
  bool answered_since(TimePoint since) const noexcept {
    return last_reply_.load(std::memory_order_relaxed) >= since.time_since_epoch().count();
  }

  // Bytes queued and not yet written: texts still waiting plus the batch the
  // writer holds.
  std::uint64_t unsent_bytes() const;
  // How far behind the queue is: its unsent bytes (shared texts in full)
  // and what each of its unsent entries costs besides.
  std::uint64_t behind_bytes() const;
  // Since the writer took the batch it holds: its oldest unsent texts are
  // in it. A reader that keeps up hands each batch back as soon as the
  // socket has taken it; a peer that takes nothing never does. Texts a
  // waiting writer is about to take are not behind; texts no writer has
  // come for are behind since its last batch (or since the queue was made).
  std::optional<TimePoint> behind_since() const override;

  // Writer side: waits until at least one text is queued and takes them all,
  // or yields nothing once the queue is closed. Cancelling the awaiting
  // coroutine closes the queue. Only one writer may wait at a time.
  boost::asio::awaitable<std::optional<OutBatch>> next_batch();
  // The same, handing back the batch the writer has just written: it stops
  // counting as unsent under the same lock that takes the next texts.
  boost::asio::awaitable<std::optional<OutBatch>> next_batch(std::optional<OutBatch> written);

 private:
  struct Waker;
  friend class OutBatch;
  // Only `create` makes a queue, in one allocation with its count.
  struct Key {
    explicit Key() = default;
  };

 public:
  OutQueue(Key, boost::asio::any_io_executor writer_executor, std::shared_ptr<OutgoingMemory> account);

 private:
  // A written batch: its texts (already released), how many there were,
  // their bytes and what the outgoing memory counted for them.
  struct Written {
    std::vector<OutText> emptied;
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t held = 0;
  };
  void sent(Written written) noexcept;
  // Under the lock: a written batch stops counting as unsent, and its
  // emptied vector is kept for later texts when it is the larger (up to a
  // size that a burst does not leave behind for good).
  // What the outgoing memory may be given back: the count of the written
  // batches once it has grown past `written_release_bytes` (or the queue is
  // closed), otherwise nothing yet.
  std::uint64_t settle(Written& written) noexcept;
  static constexpr std::uint64_t written_release_bytes = 16 * 1024;
  // Queues a text whose cost is counted; false when refused.
  bool insert(OutText&& text, Wake wake, std::uint64_t held);
  void wake();

  boost::asio::any_io_executor executor_;
  std::unique_ptr<Waker> waker_;  // touched only on executor_

  // What a push touches, in two cache lines of their own: a broadcast goes
  // through thousands of queues, each a cache miss or two.
  alignas(64) mutable std::mutex mutex_;
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool wake_posted_ = false;
  bool wake_after_ready_work_ = false;  // how the posted wake-up asks to be taken
  // When the last reply was queued (its clock count).
  std::atomic<TimePoint::rep> last_reply_ = TimePoint::min().time_since_epoch().count();
  bool cut_ = false;
  bool batch_out_ = false;  // the writer holds a batch
  // When the writer last took a batch (before that, when the queue was made).
  TimePoint batch_taken_ = OutgoingMemory::now();
  std::uint64_t unsent_bytes_ = 0;  // waiting plus the writer's batch
  std::uint64_t unsent_entries_ = 0;
  std::vector<OutText> texts_;
  std::uint64_t waiting_bytes_ = 0;  // texts not yet taken
  std::uint64_t waiting_held_ = 0;   // what the outgoing memory counts for them
  // Counted for batches already written, not yet given back (less than
  // `written_release_bytes`).
  std::uint64_t written_held_ = 0;
  // Where the next text queued will be stored (past the end when the list
  // must grow first), for `prefetch_slot`; set under the lock.
  std::atomic<const void*> next_slot_ = nullptr;
  const std::shared_ptr<OutgoingMemory> account_;
  std::vector<OutText> spare_;  // an emptied batch's vector, for the next texts
  // What the outgoing memory counts for the writer's batch, under the lock:
  // the writer's alone to touch, so off the lines a push touches.
  std::uint64_t batch_held_ = 0;
};

}  // namespace orvel::net
