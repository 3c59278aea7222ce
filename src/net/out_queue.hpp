// The outgoing queue of one connection: shared immutable message texts that
// any thread may queue without waiting, drained by the connection's writer a
// batch at a time so that several texts go out in one gather write.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::net {

// One serialised message, shared by every connection that receives it.
using SharedText = std::shared_ptr<const std::string>;

// A message on its way to one connection: a text shared whole with every
// receiver, or the receiver's own head and tail around a body shared with
// the others (a list of world changes numbered for each connection). Only
// the small head and tail are a connection's own, so a large change costs
// its size once, not once per connection.
class OutText {
 public:
  OutText() = default;
  // A whole text is an OutText.
  OutText(SharedText whole) noexcept : body_(std::move(whole)) {}                  // NOLINT
  OutText(std::shared_ptr<std::string> whole) noexcept : body_(std::move(whole)) {}  // NOLINT
  OutText(std::string_view head, SharedText body, std::string_view tail);

  explicit operator bool() const noexcept { return body_ != nullptr; }
  std::uint64_t size() const noexcept { return ends_.size() + (body_ ? body_->size() : 0); }
  std::string_view head() const noexcept { return std::string_view(ends_).substr(0, head_size_); }
  const SharedText& body() const noexcept { return body_; }
  std::string_view tail() const noexcept { return std::string_view(ends_).substr(head_size_); }
  // The whole text in one string (for tests and logs).
  std::string str() const;

 private:
  std::string ends_;  // the head, then the tail
  std::size_t head_size_ = 0;
  SharedText body_;
};

class OutQueue;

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
  OutBatch(std::shared_ptr<OutQueue> queue, std::vector<OutText> texts, std::uint64_t bytes);
  void release() noexcept;

  std::shared_ptr<OutQueue> queue_;
  std::vector<OutText> texts_;
  std::uint64_t bytes_ = 0;
};

// Unbounded multi-producer, single-consumer queue. Producers call `push` from
// any thread; the one writer awaits `next_batch` on the executor given at
// creation, which must be single-threaded (one io_context thread or a
// strand): the writer is woken by posting to it.
class OutQueue : public std::enable_shared_from_this<OutQueue> {
 public:
  static std::shared_ptr<OutQueue> create(boost::asio::any_io_executor writer_executor);

  OutQueue(const OutQueue&) = delete;
  OutQueue& operator=(const OutQueue&) = delete;
  ~OutQueue();

  // Queues a text; never waits. Refused (false, the text dropped) once the
  // queue is closed. A null text is refused too.
  bool push(OutText text);

  // Ends the queue: later pushes are refused, texts not yet taken are
  // dropped, and a waiting writer is told the queue is closed.
  void close();
  bool is_closed() const;

  // Bytes queued and not yet written: texts still waiting plus the batch the
  // writer holds.
  std::uint64_t unsent_bytes() const;

  // Writer side: waits until at least one text is queued and takes them all,
  // or yields nothing once the queue is closed. Cancelling the awaiting
  // coroutine closes the queue. Only one writer may wait at a time.
  boost::asio::awaitable<std::optional<OutBatch>> next_batch();

 private:
  struct Waker;
  friend class OutBatch;

  explicit OutQueue(boost::asio::any_io_executor writer_executor);
  void sent(std::uint64_t bytes) noexcept;
  void wake();

  boost::asio::any_io_executor executor_;
  std::unique_ptr<Waker> waker_;  // touched only on executor_

  mutable std::mutex mutex_;
  std::vector<OutText> texts_;
  std::uint64_t waiting_bytes_ = 0;  // texts not yet taken
  std::uint64_t unsent_bytes_ = 0;   // waiting plus the writer's batch
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool wake_posted_ = false;
};

}  // namespace orvel::net
