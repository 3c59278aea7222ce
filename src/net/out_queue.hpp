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
// receiver, or the receiver's own bytes around texts shared with others (a
// list of world changes numbered for each connection; the players of a
// chunk and every player's id in a movement reply). Only the own bytes are a
// connection's, so a large shared part costs its size once, not once per
// connection.
class OutText {
 public:
  OutText() = default;
  // A whole text is an OutText.
  OutText(SharedText whole) noexcept : body_(std::move(whole)) {}                  // NOLINT
  OutText(std::shared_ptr<std::string> whole) noexcept : body_(std::move(whole)) {}  // NOLINT
  OutText(std::string_view head, SharedText body, std::string_view tail);
  // The head and the tail already joined in one string, the head its first
  // `head_size` bytes: taken over, not copied.
  OutText(std::string head_then_tail, std::size_t head_size, SharedText body) noexcept;
  OutText(const OutText& other);
  OutText& operator=(const OutText& other);
  OutText(OutText&&) noexcept = default;
  OutText& operator=(OutText&&) noexcept = default;
  ~OutText() = default;

  // A text that is one connection's alone (a reply): kept as it is, with no
  // shared part.
  static OutText own(std::string text) noexcept {
    const std::size_t size = text.size();
    return OutText(std::move(text), size, nullptr);
  }

  // Pieces added one after the other: the connection's own bytes, and texts
  // shared with others.
  void append_own(std::string_view bytes) { own_.append(bytes); }
  void append_shared(SharedText text);
  // Room for this many own bytes, and this many shared texts, in all.
  void reserve(std::size_t own_bytes, std::size_t shared_texts);

  explicit operator bool() const noexcept { return body_ != nullptr || !own_.empty(); }
  std::uint64_t size() const noexcept {
    return own_.size() + (body_ ? body_->size() : 0) + (more_ ? more_->bytes : 0);
  }
  // The own bytes before the first shared text, that text, and the own
  // bytes after it up to the next one (for a head, body and tail: the tail).
  std::string_view head() const noexcept { return std::string_view(own_).substr(0, head_size_); }
  const SharedText& body() const noexcept { return body_; }
  std::string_view tail() const noexcept {
    return std::string_view(own_).substr(
        head_size_, more_ && !more_->texts.empty() ? more_->texts.front().own_before - head_size_
                                                   : std::string_view::npos);
  }
  // A text shared whole (a broadcast): that text; otherwise null.
  const std::string* whole() const noexcept { return own_.empty() && !more_ && body_ ? body_.get() : nullptr; }
  // Calls `piece(std::string_view)` with every piece in order, empty ones
  // left out.
  template <class F>
  void for_each_piece(F&& piece) const {
    const std::string_view own(own_);
    const auto emit = [&](std::string_view bytes) {
      if (!bytes.empty()) piece(bytes);
    };
    emit(own.substr(0, head_size_));
    if (body_) emit(*body_);
    std::size_t at = head_size_;
    if (more_) {
      for (const Shared& shared : more_->texts) {
        emit(own.substr(at, shared.own_before - at));
        emit(*shared.text);
        at = shared.own_before;
      }
    }
    emit(own.substr(at));
  }
  // The whole text in one string (for tests and logs).
  std::string str() const;

 private:
  struct Shared {
    SharedText text;
    std::size_t own_before = 0;  // the own bytes that stand before it
  };
  // The shared texts after the body, kept apart: most texts have none, and
  // a queue moves its texts about.
  struct More {
    std::vector<Shared> texts;
    std::uint64_t bytes = 0;
  };

  std::string own_;  // the own bytes of every piece, joined
  std::size_t head_size_ = 0;
  SharedText body_;
  std::unique_ptr<More> more_;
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
  // The same, handing back the batch the writer has just written: it stops
  // counting as unsent under the same lock that takes the next texts.
  boost::asio::awaitable<std::optional<OutBatch>> next_batch(std::optional<OutBatch> written);

 private:
  struct Waker;
  friend class OutBatch;

  explicit OutQueue(boost::asio::any_io_executor writer_executor);
  void sent(std::uint64_t bytes, std::vector<OutText>& texts) noexcept;
  void wake();

  boost::asio::any_io_executor executor_;
  std::unique_ptr<Waker> waker_;  // touched only on executor_

  mutable std::mutex mutex_;
  std::vector<OutText> texts_;
  std::vector<OutText> spare_;  // an emptied batch's vector, for the next texts
  std::uint64_t waiting_bytes_ = 0;  // texts not yet taken
  std::uint64_t unsent_bytes_ = 0;   // waiting plus the writer's batch
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool wake_posted_ = false;
};

}  // namespace orvel::net
