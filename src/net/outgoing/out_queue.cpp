// The outgoing queue of one connection: a mutex-guarded list of texts and a
// timer that never expires, cancelled on the writer's executor to wake it.
#include "net/outgoing/out_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace orvel::net {

namespace {

// An emptied list of more slots than this is freed rather than kept for the
// next texts: a burst would otherwise leave its room behind for good.
constexpr std::size_t kept_slots = 4096;

}  // namespace

namespace asio = boost::asio;

struct OutQueue::Waker {
  explicit Waker(const asio::any_io_executor& executor) : timer(executor) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer timer;
};

OutBatch::OutBatch(std::shared_ptr<OutQueue> queue, std::vector<OutText> texts, std::uint64_t bytes,
                   std::uint64_t held)
    : queue_(std::move(queue)), texts_(std::move(texts)), bytes_(bytes), held_(held) {}

OutBatch::OutBatch(OutBatch&& other) noexcept
    : queue_(std::move(other.queue_)),
      texts_(std::move(other.texts_)),
      bytes_(std::exchange(other.bytes_, 0)),
      held_(std::exchange(other.held_, 0)) {}

OutBatch& OutBatch::operator=(OutBatch&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
    texts_ = std::move(other.texts_);
    bytes_ = std::exchange(other.bytes_, 0);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

OutBatch::~OutBatch() { release(); }

void OutBatch::release() noexcept {
  if (queue_) {
    // The texts are released before the queue's lock is taken.
    const std::size_t entries = texts_.size();
    texts_.clear();
    queue_->sent(OutQueue::Written{std::move(texts_), entries, bytes_, held_});
    queue_.reset();
  }
  bytes_ = 0;
  held_ = 0;
}

std::shared_ptr<OutQueue> OutQueue::create(asio::any_io_executor writer_executor,
                                           std::shared_ptr<OutgoingMemory> account) {
  auto queue = std::make_shared<OutQueue>(Key{}, std::move(writer_executor), std::move(account));
  if (queue->account_) queue->account_->enroll(queue);
  return queue;
}

OutQueue::OutQueue(Key, asio::any_io_executor writer_executor, std::shared_ptr<OutgoingMemory> account)
    : executor_(std::move(writer_executor)), waker_(std::make_unique<Waker>(executor_)), account_(std::move(account)) {}

OutQueue::~OutQueue() {
  // A batch holds its queue, so only texts never taken are left.
  if (account_) {
    account_->leave(*this);
    account_->release(waiting_held_ + written_held_);
  }
}

bool OutQueue::push(OutText text, Wake wake_as, SharedTexts shared) {
  if (!text) {
    return false;
  }
  const std::uint64_t held = out_entry_bytes + text.held_bytes(shared == SharedTexts::with_entry);
  // Counted before the text is in, so that the total never drops below what
  // is held; a cut it calls for runs once the text is in (and may close this
  // very queue).
  const bool passed = account_ && account_->add(held);
  const bool pushed = insert(std::move(text), wake_as, held);
  if (!pushed && account_) account_->release(held);
  if (passed) account_->passed();
  return pushed;
}

bool OutQueue::push_counted(OutText text, Wake wake_as, std::uint64_t held, const OutgoingMemory* account) {
  if (account_.get() != account) {
    push(std::move(text), wake_as, SharedTexts::where_made);
    return false;
  }
  return text && insert(std::move(text), wake_as, held);
}

bool OutQueue::insert(OutText&& text, Wake wake_as, std::uint64_t held) {
  const std::uint64_t size = text.size();
  bool must_wake = false;
  if (wake_as == Wake::at_once) {
    last_reply_.store(OutgoingMemory::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    texts_.push_back(std::move(text));
    next_slot_.store(texts_.data() + texts_.size(), std::memory_order_relaxed);
    waiting_bytes_ += size;
    waiting_held_ += held;
    unsent_bytes_ += size;
    ++unsent_entries_;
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
  std::uint64_t dropped_held = 0;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    closed_ = true;
    unsent_entries_ -= texts_.size();
    dropped.swap(texts_);
    unsent_bytes_ -= waiting_bytes_;
    waiting_bytes_ = 0;
    dropped_held = std::exchange(waiting_held_, 0) + std::exchange(written_held_, 0);
    if (writer_waiting_ && !wake_posted_) {
      wake_posted_ = true;
      must_wake = true;
    }
  }
  // The dropped texts are released here, outside the lock, and stop
  // counting once they are.
  dropped = {};
  if (account_) account_->release(dropped_held);
  if (must_wake) {
    wake();
  }
}

bool OutQueue::is_closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<std::uint64_t> OutQueue::cut() {
  std::uint64_t held = 0;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    cut_ = true;
    held = batch_held_;
  }
  close();
  return held;
}

bool OutQueue::was_cut() const {
  const std::lock_guard lock(mutex_);
  return cut_;
}

std::uint64_t OutQueue::unsent_bytes() const {
  const std::lock_guard lock(mutex_);
  return unsent_bytes_;
}

std::uint64_t OutQueue::behind_bytes() const {
  const std::lock_guard lock(mutex_);
  return unsent_bytes_ + unsent_entries_ * out_entry_bytes;
}

std::optional<OutQueue::TimePoint> OutQueue::behind_since() const {
  const std::lock_guard lock(mutex_);
  if (batch_out_) return batch_taken_;
  if (unsent_entries_ == 0 || writer_waiting_) return std::nullopt;
  return batch_taken_;
}

void OutQueue::sent(Written written) noexcept {
  // The emptied vector is kept for a later batch, so a steady stream
  // allocates none.
  std::uint64_t released = 0;
  {
    const std::lock_guard lock(mutex_);
    released = settle(written);
  }
  if (account_ && released != 0) account_->release(released);
}

std::uint64_t OutQueue::settle(Written& written) noexcept {
  batch_out_ = false;
  batch_held_ = 0;
  // Every worker's writers give back to one total: a batch's count is
  // given back once the queue has a few kilobytes of them, not batch by
  // batch, so that a reader that keeps up costs the shared count rarely.
  written_held_ += written.held;
  const std::uint64_t released = closed_ || written_held_ >= written_release_bytes ? std::exchange(written_held_, 0) : 0;
  unsent_bytes_ -= std::min(written.bytes, unsent_bytes_);
  unsent_entries_ -= std::min<std::uint64_t>(written.entries, unsent_entries_);
  if (written.emptied.capacity() > spare_.capacity() && written.emptied.capacity() <= kept_slots) {
    spare_.swap(written.emptied);
  }
  return released;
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
  std::optional<Written> settling;
  if (written && written->queue_.get() == this) {
    const std::size_t entries = written->texts_.size();
    written->texts_.clear();
    settling = Written{std::move(written->texts_), entries, std::exchange(written->bytes_, 0),
                       std::exchange(written->held_, 0)};
    written->queue_.reset();
  }
  written.reset();
  std::uint64_t settled = 0;
  for (;;) {
    std::vector<OutText> taken;
    std::uint64_t taken_bytes = 0;
    std::uint64_t taken_held = 0;
    bool closed = false;
    bool after_ready_work = false;
    {
      const std::lock_guard lock(mutex_);
      if (settling) {
        settled = settle(*settling);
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
        taken_bytes = std::exchange(waiting_bytes_, 0);
        taken_held = std::exchange(waiting_held_, 0);
        batch_out_ = true;
        batch_held_ = taken_held;
        batch_taken_ = OutgoingMemory::now();
      } else {
        writer_waiting_ = true;
        wake_posted_ = false;
      }
    }
    if (settling) {
      // The emptied vector, when not kept, is freed here, outside the lock.
      if (account_ && settled != 0) account_->release(settled);
      settling.reset();
    }
    if (closed) {
      co_return std::nullopt;
    }
    if (!taken.empty()) {
      co_return OutBatch(std::move(self), std::move(taken), taken_bytes, taken_held);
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
