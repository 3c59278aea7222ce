// The only way into the shard from the rest of the process: a call puts one
// command on the shard's queue and waits, without blocking its thread, for
// the one reply.
//
//   auto inventory = co_await handle.call<Login>("alice");
//   if (!inventory) reply_error(display_text(inventory.error()));
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "simulation/shard_commands.hpp"
#include "simulation/shard_link.hpp"

namespace orvel::simulation {

template <class T>
using ShardCall = boost::asio::awaitable<ShardResult<T>>;

namespace detail {
template <class Command>
ShardCall<typename Command::Reply> call_shard(std::shared_ptr<ShardLink> link, Command command);
}  // namespace detail

// Copies are cheap and share one queue; any number of threads and
// io_contexts may call through them at once. The queue stays open while a
// handle, or a call made through one, exists.
//
// Each call waits for room while the queue holds 256 commands, then for the
// reply, and resumes on the executor of the coroutine that awaits it. It
// fails only as ShardUnavailable (the shard has ended) or Cancelled (the
// shard ended before answering). A caller that stops waiting - its
// coroutine cancelled through its cancellation slot (terminal cancellation;
// it then sees boost::asio::error::operation_aborted) or destroyed with its
// io_context - does not take back a command already queued: the shard still
// performs it and the reply is dropped. A command still waiting for room is
// never queued then.
class SimulationHandle {
 public:
  // A handle to no shard: every call fails as ShardUnavailable.
  SimulationHandle() = default;
  explicit SimulationHandle(std::shared_ptr<detail::ShardLink> link) noexcept : link_(std::move(link)) {}

  // Sends the command (any of ShardCommand's) made of the fields, its
  // payload in order, and waits for its reply; the command's `reply` is the
  // call's own. The command is built here and not by the caller: g++ 12
  // corrupts a braced temporary of a class with a text in it when it stands
  // inside a co_await expression, which the caller's would.
  template <class Command, class... Fields>
  ShardCall<typename Command::Reply> call(Fields&&... fields) const {
    return detail::call_shard(link_, Command{std::forward<Fields>(fields)...});
  }

  // The same for the callers that name their command by a call of its own.
  ShardCall<std::vector<protocol::AvailableActionDto>> available_actions(std::string character_id,
                                                                         protocol::TargetRef target) const;
  // The wait of a timed action, or the outcome of one performed at once.
  ShardCall<ActionStart> begin_action(std::string character_id, protocol::ActionRequest request) const;
  ShardCall<ActionOutcome> complete_structure_part(protocol::TargetRef target) const;
  ShardCall<Position> sync_character_state(std::string character_id, Position position,
                                           std::optional<protocol::CharacterStats> stats) const;

 private:
  std::shared_ptr<detail::ShardLink> link_;
};

namespace detail {

namespace asio = boost::asio;

// The calls in flight whose callers wait on one execution context
// (simulation_handle.cpp).
class CallRegistry;

// A call in flight as its caller's execution context sees it: a link of
// that context's registry.
class PendingCall {
 public:
  virtual ~PendingCall() = default;
  // A reference that keeps the call alive, or none when it is being
  // destroyed.
  virtual std::shared_ptr<PendingCall> keep() noexcept = 0;
  // The context is shutting down: the waiting coroutine is destroyed here,
  // unresumed.
  virtual void abandon() noexcept = 0;

 private:
  friend class CallRegistry;
  PendingCall* previous_ = nullptr;  // guarded by the registry's lock
  PendingCall* next_ = nullptr;
  bool linked_ = false;
};

// The registry of the calls waiting on `context`, and a call's entering and
// leaving it.
const std::shared_ptr<CallRegistry>& registry_of(asio::execution_context& context);
void add_call(CallRegistry& registry, PendingCall& call) noexcept;
void remove_call(CallRegistry& registry, PendingCall& call) noexcept;

// Wakes the idle shard, when run or, at the latest, when destroyed unrun
// (its executor's context going away).
class ShardWaker {
 public:
  explicit ShardWaker(std::shared_ptr<ShardLink> link) noexcept : link_(std::move(link)) {}
  ShardWaker(ShardWaker&&) noexcept = default;
  ShardWaker& operator=(ShardWaker&&) = delete;
  ~ShardWaker() {
    if (link_) link_->wake();
  }
  void operator()() { std::exchange(link_, nullptr)->wake(); }

 private:
  std::shared_ptr<ShardLink> link_;
};

// One call: the reply slot of its command, a sender that may wait for room,
// and a coroutine waiting on its caller's context.
template <class T, class Handler>
class Call final : public ReplySlot<T>, public WaitingSender, public PendingCall,
                   public std::enable_shared_from_this<Call<T, Handler>> {
 public:
  using Executor = asio::associated_executor_t<Handler>;

  explicit Call(Handler handler)
      : handler_(std::move(handler)), work_(asio::make_work_guard(asio::get_associated_executor(*handler_))) {}

  // On the caller's thread, inside the initiation.
  template <class Command>
  void start(const std::shared_ptr<ShardLink>& link, Command command) {
    const auto self = this->shared_from_this();
    registry_ = registry_of(asio::query(work_->get_executor(), asio::execution::context));
    add_call(*registry_, *this);
    if (auto slot = asio::get_associated_cancellation_slot(*handler_); slot.is_connected()) {
      slot.template emplace<CancelOnSignal>(std::weak_ptr<Call>(self));
    }
    command.reply = ReplySender<T>(self);
    ShardCommand sent{std::move(command)};
    switch (link != nullptr ? link->send(sent, self) : SendOutcome::closed) {
      case SendOutcome::queued:
        queued_ = true;
        break;
      case SendOutcome::queued_shard_idle: {
        queued_ = true;
        // Once the caller's current handler is done, so that the commands
        // its executor sends in one burst reach the shard in one batch.
        asio::defer(work_->get_executor(), ShardWaker{link});
        break;
      }
      case SendOutcome::waiting:
        break;
      case SendOutcome::closed:
        finish({}, failed(ShardRequestError::ShardUnavailable));
        break;  // `sent` goes unsent; its reply finds the call finished
    }
  }

  ~Call() override {
    if (registry_) remove_call(*registry_, *this);
  }

  std::shared_ptr<PendingCall> keep() noexcept override { return this->weak_from_this().lock(); }

  void deliver(ShardResult<T> reply) noexcept override {
    finish({}, [reply = std::move(reply)]() mutable { return std::move(reply); });
  }

  bool take_room() noexcept override {
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    queued_ = true;
    return true;
  }

  void shard_ended() noexcept override { finish({}, failed(ShardRequestError::ShardUnavailable)); }

  void abandon() noexcept override {
    std::optional<Handler> handler;
    std::optional<asio::executor_work_guard<Executor>> work;
    {
      std::lock_guard lock(mutex_);
      if (handler_) handler.emplace(std::move(*handler_));
      if (work_) work.emplace(std::move(*work_));
      handler_.reset();
      work_.reset();
    }
    // The coroutine's frame goes with the handler, outside the lock.
  }

 private:
  struct CancelOnSignal {
    std::weak_ptr<Call> call;
    void operator()(asio::cancellation_type type) const {
      if (auto c = call.lock()) c->cancel(type);
    }
  };

  // The caller stops waiting. A command waiting for room is dropped unsent
  // whatever the kind of cancellation; a queued one is performed anyway, so
  // only a terminal cancellation, which allows that, ends the wait.
  void cancel(asio::cancellation_type type) noexcept {
    std::unique_lock lock(mutex_);
    if (queued_ && (type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
    finish_locked(lock, asio::error::operation_aborted, failed(ShardRequestError::Cancelled));
  }

  // A result that is a failure, made where it is delivered: g++ 12 warns of
  // a failure carried there (an uninitialised reply, it thinks).
  static auto failed(ShardRequestError failure) noexcept {
    return [failure] { return ShardResult<T>(std::unexpected(failure)); };
  }

  template <class MakeResult>
  void finish(boost::system::error_code error, MakeResult make_result) noexcept {
    std::unique_lock lock(mutex_);
    finish_locked(lock, error, std::move(make_result));
  }

  // Posts the completion to the caller's executor, at most once. The
  // completion keeps the call, so that it mostly ends, and leaves the
  // registry, on the caller's side rather than contending for the
  // registry's lock on the shard's thread.
  template <class MakeResult>
  void finish_locked(std::unique_lock<std::mutex>& lock, boost::system::error_code error,
                     MakeResult make_result) noexcept {
    if (!handler_) return;
    Handler handler = std::move(*handler_);
    handler_.reset();
    asio::post(work_->get_executor(), [self = this->shared_from_this(), handler = std::move(handler), error,
                                       make_result = std::move(make_result)]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(error, make_result());
    });
    // After the post, so that the context never runs out of work between.
    work_.reset();
    lock.unlock();
  }

  std::mutex mutex_;
  std::optional<Handler> handler_;  // empty once finished or abandoned
  std::optional<asio::executor_work_guard<Executor>> work_;
  // The command is on the queue and can't be taken back; read under the lock.
  std::atomic<bool> queued_ = false;
  std::shared_ptr<CallRegistry> registry_;
};

// The call's coroutine; the link stays in its frame until the reply, so the
// queue stays open for it.
template <class Command>
ShardCall<typename Command::Reply> call_shard(std::shared_ptr<ShardLink> link, Command command) {
  using T = typename Command::Reply;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(boost::system::error_code, ShardResult<T>)>(
      [&link](auto handler, Command sent) {
        auto pending = std::make_shared<Call<T, decltype(handler)>>(std::move(handler));
        pending->start(link, std::move(sent));
      },
      asio::use_awaitable, std::move(command));
}

}  // namespace detail

}  // namespace orvel::simulation
