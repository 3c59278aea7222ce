// The outgoing queue of one connection: a mutex-guarded list of texts and a
// timer that never expires, cancelled on the writer's executor to wake it.
#include "net/out_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace orvel::net {

namespace asio = boost::asio;

OutText::OutText(std::string_view head, SharedText body, std::string_view tail) : body_(std::move(body)) {
  if (head.empty() && tail.empty()) return;
  Parts& joined = parts();
  joined.own.reserve(head.size() + tail.size());
  joined.own.append(head).append(tail);
  joined.head_size = head.size();
}

OutText::OutText(std::string head_then_tail, std::size_t head_size, SharedText body) : body_(std::move(body)) {
  if (head_then_tail.empty()) return;
  Parts& joined = parts();
  joined.own = std::move(head_then_tail);
  joined.head_size = head_size;
}

OutText::OutText(const OutText& other)
    : body_(other.body_), parts_(other.parts_ ? std::make_unique<Parts>(*other.parts_) : nullptr) {}

OutText& OutText::operator=(const OutText& other) {
  if (this != &other) *this = OutText(other);
  return *this;
}

void OutText::reserve(std::size_t own_bytes, std::size_t shared_texts) {
  if (own_bytes == 0 && shared_texts <= 1) return;
  Parts& joined = parts();
  joined.own.reserve(own_bytes);
  if (shared_texts > 1) joined.more.reserve(shared_texts - 1);
}

void OutText::append_shared(SharedText text) {
  if (!text) return;
  if (!body_) {
    if (parts_) parts_->head_size = parts_->own.size();
    body_ = std::move(text);
    return;
  }
  Parts& joined = parts();
  joined.more_bytes += text->size();
  joined.more.push_back(Shared{std::move(text), joined.own.size()});
}

std::string OutText::str() const {
  std::string whole;
  whole.reserve(size());
  for_each_piece([&](std::string_view piece) { whole.append(piece); });
  return whole;
}

struct OutQueue::Waker {
  explicit Waker(const asio::any_io_executor& executor) : timer(executor) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer timer;
};

OutBatch::OutBatch(std::shared_ptr<OutQueue> queue, std::vector<OutText> texts,
                   std::uint64_t bytes)
    : queue_(std::move(queue)), texts_(std::move(texts)), bytes_(bytes) {}

OutBatch::OutBatch(OutBatch&& other) noexcept
    : queue_(std::move(other.queue_)), texts_(std::move(other.texts_)), bytes_(other.bytes_) {
  other.bytes_ = 0;
}

OutBatch& OutBatch::operator=(OutBatch&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
    texts_ = std::move(other.texts_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

OutBatch::~OutBatch() { release(); }

void OutBatch::release() noexcept {
  if (queue_) {
    queue_->sent(bytes_, texts_);
    queue_.reset();
  }
  bytes_ = 0;
}

std::shared_ptr<OutQueue> OutQueue::create(asio::any_io_executor writer_executor) {
  return std::make_shared<OutQueue>(Key{}, std::move(writer_executor));
}

OutQueue::OutQueue(Key, asio::any_io_executor writer_executor)
    : executor_(std::move(writer_executor)), waker_(std::make_unique<Waker>(executor_)) {}

OutQueue::~OutQueue() = default;

bool OutQueue::push(OutText text, Wake wake_as) {
  if (!text) {
    return false;
  }
  bool must_wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    const std::uint64_t size = text.size();
    texts_.push_back(std::move(text));
    next_slot_.store(texts_.data() + texts_.size(), std::memory_order_relaxed);
    waiting_bytes_ += size;
    unsent_bytes_ += size;
    // One wake-up per wait is enough: the writer takes everything queued.
    if (writer_waiting_ && !wake_posted_) {
      wake_posted_ = true;
      wake_after_ready_work_ = wake_as == Wake::after_ready_work;
      must_wake = true;
    }
  }
  if (must_wake) {
    wake();
  }
  return true;
}

void OutQueue::close() {
  bool must_wake = false;
  std::vector<OutText> dropped;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    closed_ = true;
    dropped.swap(texts_);
    unsent_bytes_ -= waiting_bytes_;
    waiting_bytes_ = 0;
    if (writer_waiting_ && !wake_posted_) {
      wake_posted_ = true;
      must_wake = true;
    }
  }
  // The dropped texts are released here, outside the lock.
  if (must_wake) {
    wake();
  }
}

bool OutQueue::is_closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t OutQueue::unsent_bytes() const {
  const std::lock_guard lock(mutex_);
  return unsent_bytes_;
}

void OutQueue::sent(std::uint64_t bytes, std::vector<OutText>& texts) noexcept {
  // The texts are released before the lock is taken; their emptied vector
  // is kept for a later batch, so a steady stream allocates none.
  texts.clear();
  const std::lock_guard lock(mutex_);
  settle(bytes, texts);
}

void OutQueue::settle(std::uint64_t bytes, std::vector<OutText>& emptied) noexcept {
  unsent_bytes_ -= bytes <= unsent_bytes_ ? bytes : unsent_bytes_;
  if (emptied.capacity() > spare_.capacity()) spare_.swap(emptied);
}

void OutQueue::wake() {
  // The timer belongs to the writer's executor; only code running there may
  // touch it. A text queued on that executor's own thread (a reply) cancels
  // it there and then, without wrapping the cancel in a function object
  // first when the executor is a worker's own; from elsewhere the cancel is
  // posted.
  const auto* worker = executor_.target<asio::io_context::executor_type>();
  if (worker != nullptr && worker->running_in_this_thread()) {
    waker_->timer.cancel();
    return;
  }
  asio::dispatch(executor_, [self = shared_from_this()] { self->waker_->timer.cancel(); });
}

asio::awaitable<std::optional<OutBatch>> OutQueue::next_batch() { return next_batch(std::nullopt); }

asio::awaitable<std::optional<OutBatch>> OutQueue::next_batch(std::optional<OutBatch> written) {
  auto self = shared_from_this();
  // The written batch's texts are released here, before the lock; its bytes
  // and its emptied vector are settled under the lock that takes the next
  // texts.
  std::uint64_t written_bytes = 0;
  std::vector<OutText> written_texts;
  if (written && written->queue_.get() == this) {
    written_bytes = std::exchange(written->bytes_, 0);
    written_texts = std::move(written->texts_);
    written->queue_.reset();
    written_texts.clear();
  }
  written.reset();
  bool settled = false;
  for (;;) {
    std::vector<OutText> taken;
    std::uint64_t taken_bytes = 0;
    bool closed = false;
    bool after_ready_work = false;
    {
      const std::lock_guard lock(mutex_);
      if (!settled) {
        settled = true;
        settle(written_bytes, written_texts);
      }
      if (closed_) {
        writer_waiting_ = false;
        closed = true;
      } else if (std::exchange(wake_after_ready_work_, false)) {
        // Woken for a broadcast's text: see below.
        after_ready_work = true;
      } else if (!texts_.empty()) {
        writer_waiting_ = false;
        taken.swap(texts_);
        texts_.swap(spare_);
        next_slot_.store(texts_.data(), std::memory_order_relaxed);
        taken_bytes = waiting_bytes_;
        waiting_bytes_ = 0;
      } else {
        writer_waiting_ = true;
        wake_posted_ = false;
      }
    }
    if (closed) {
      co_return std::nullopt;
    }
    if (!taken.empty()) {
      co_return OutBatch(std::move(self), std::move(taken), taken_bytes);
    }
    if (after_ready_work) {
      // The worker first runs what else is ready, the other broadcasts'
      // pushes among them; the texts are taken on the next turn.
      co_await asio::post(co_await asio::this_coro::executor, asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Wakes on a posted cancel (texts queued or the queue closed) or when the
    // writer itself is cancelled.
    co_await waker_->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      close();
      co_return std::nullopt;
    }
  }
}

}  // namespace orvel::net
