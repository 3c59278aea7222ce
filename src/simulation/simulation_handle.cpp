// The handle's calls: one asynchronous operation per call, which waits for
// room on the shard's queue and then for the reply, and resumes the caller
// on its own executor.
//
// The shard answers from its own thread, possibly after the caller's
// io_context has gone. So every call in flight is registered with a service
// of the caller's execution context: when that context shuts down, the
// service destroys the waiting coroutines there, and the shard's late
// answer finds nobody to resume. A call's lock is held while its completion
// is posted, so a context never goes away under a post.
#include "simulation/simulation_handle.hpp"

#include <atomic>
#include <bit>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "simulation/shard_link.hpp"

namespace orvel::simulation {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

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

// The calls in flight whose callers wait on one execution context, linked
// through the calls themselves. Its lock is never held together with a
// call's.
class CallRegistry {
 public:
  void add(PendingCall& call) noexcept {
    std::lock_guard lock(mutex_);
    call.previous_ = nullptr;
    call.next_ = first_;
    if (first_ != nullptr) first_->previous_ = &call;
    first_ = &call;
    call.linked_ = true;
  }

  void remove(PendingCall& call) noexcept {
    std::lock_guard lock(mutex_);
    if (!call.linked_) return;
    (call.previous_ != nullptr ? call.previous_->next_ : first_) = call.next_;
    if (call.next_ != nullptr) call.next_->previous_ = call.previous_;
    call.linked_ = false;
  }

  void shutdown() noexcept {
    std::vector<std::shared_ptr<PendingCall>> calls;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      for (PendingCall* call = first_; call != nullptr; call = call->next_) {
        call->linked_ = false;
        if (auto kept = call->keep()) calls.push_back(std::move(kept));
      }
      first_ = nullptr;
    }
    for (auto& call : calls) call->abandon();
  }

  bool shut_down() const noexcept { return shut_down_; }

 private:
  std::mutex mutex_;
  PendingCall* first_ = nullptr;
  std::atomic<bool> shut_down_ = false;
};

// One registry per execution context; it outlives the context, since calls
// answered late still look at it.
class CallRegistryService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit CallRegistryService(asio::execution_context& context)
      : asio::execution_context::service(context), registry_(std::make_shared<CallRegistry>()) {}

  const std::shared_ptr<CallRegistry>& registry() const noexcept { return registry_; }

 private:
  void shutdown() override { registry_->shutdown(); }

  std::shared_ptr<CallRegistry> registry_;
};

// The registry of `context`. A thread mostly calls from one context, so the
// last one found is kept; a context that took the place of a destroyed one
// at the same address is told apart by the old registry having shut down.
const std::shared_ptr<CallRegistry>& registry_of(asio::execution_context& context) {
  thread_local asio::execution_context* last_context = nullptr;
  thread_local std::shared_ptr<CallRegistry> last_registry;
  if (last_context != &context || !last_registry || last_registry->shut_down()) {
    last_registry = asio::use_service<CallRegistryService>(context).registry();
    last_context = &context;
  }
  return last_registry;
}

// Wakes the idle shard, when run or, at the latest, when destroyed unrun
// (its executor's context going away).
class ShardWaker {
 public:
  explicit ShardWaker(std::shared_ptr<detail::ShardLink> link) noexcept : link_(std::move(link)) {}
  ShardWaker(ShardWaker&&) noexcept = default;
  ShardWaker& operator=(ShardWaker&&) = delete;
  ~ShardWaker() {
    if (link_) link_->wake();
  }
  void operator()() { std::exchange(link_, nullptr)->wake(); }

 private:
  std::shared_ptr<detail::ShardLink> link_;
};

// One call: the reply slot of its command, a sender that may wait for room,
// and a coroutine waiting on its caller's context.
template <class T, class Handler>
class Call final : public ReplySlot<T>,
                   public detail::WaitingSender,
                   public PendingCall,
                   public std::enable_shared_from_this<Call<T, Handler>> {
 public:
  using Executor = asio::associated_executor_t<Handler>;

  explicit Call(Handler handler)
      : handler_(std::move(handler)), work_(asio::make_work_guard(asio::get_associated_executor(*handler_))) {}

  // On the caller's thread, inside the initiation.
  template <class Command>
  void start(const std::shared_ptr<detail::ShardLink>& link, Command command) {
    const auto self = this->shared_from_this();
    registry_ = registry_of(asio::query(work_->get_executor(), asio::execution::context));
    registry_->add(*this);
    if (auto slot = asio::get_associated_cancellation_slot(*handler_); slot.is_connected()) {
      slot.template emplace<CancelOnSignal>(std::weak_ptr<Call>(self));
    }
    command.reply = ReplySender<T>(self);
    ShardCommand sent{std::move(command)};
    switch (link != nullptr ? link->send(sent, self) : detail::SendOutcome::closed) {
      case detail::SendOutcome::queued:
        queued_ = true;
        break;
      case detail::SendOutcome::queued_shard_idle: {
        queued_ = true;
        // Once the caller's current handler is done, so that the commands
        // its executor sends in one burst reach the shard in one batch.
        asio::defer(work_->get_executor(), ShardWaker{link});
        break;
      }
      case detail::SendOutcome::waiting:
        break;
      case detail::SendOutcome::closed:
        finish({}, std::unexpected(ShardRequestError::ShardUnavailable));
        break;  // `sent` goes unsent; its reply finds the call finished
    }
  }

  ~Call() override {
    if (registry_) registry_->remove(*this);
  }

  std::shared_ptr<PendingCall> keep() noexcept override { return this->weak_from_this().lock(); }

  void deliver(ShardResult<T> reply) noexcept override { finish({}, std::move(reply)); }

  bool take_room() noexcept override {
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    queued_ = true;
    return true;
  }

  void shard_ended() noexcept override { finish({}, std::unexpected(ShardRequestError::ShardUnavailable)); }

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
    finish_locked(lock, asio::error::operation_aborted, std::unexpected(ShardRequestError::Cancelled));
  }

  void finish(error_code error, ShardResult<T> result) noexcept {
    std::unique_lock lock(mutex_);
    finish_locked(lock, error, std::move(result));
  }

  // Posts the completion to the caller's executor, at most once. The
  // completion keeps the call, so that it mostly ends, and leaves the
  // registry, on the caller's side rather than contending for the
  // registry's lock on the shard's thread.
  void finish_locked(std::unique_lock<std::mutex>& lock, error_code error, ShardResult<T> result) noexcept {
    if (!handler_) return;
    Handler handler = std::move(*handler_);
    handler_.reset();
    asio::post(work_->get_executor(), [self = this->shared_from_this(), handler = std::move(handler), error,
                                       result = std::move(result)]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(error, std::move(result));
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

template <class Command>
ShardCall<typename Command::Reply> call(std::shared_ptr<detail::ShardLink> link, Command command) {
  using T = typename Command::Reply;
  // `link` stays in this frame until the reply: the queue stays open for it.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, ShardResult<T>)>(
      [&link](auto handler, Command sent) {
        auto pending = std::make_shared<Call<T, decltype(handler)>>(std::move(handler));
        pending->start(link, std::move(sent));
      },
      asio::use_awaitable, std::move(command));
}

}  // namespace

ShardCall<std::vector<protocol::ItemStack>> SimulationHandle::give_item(std::string character_id, std::string item_id,
                                                                        std::uint32_t quantity) const {
  return call(link_, GiveItem{std::move(character_id), std::move(item_id), quantity, {}});
}

ShardCall<std::vector<protocol::ItemStack>> SimulationHandle::login(std::string character_id) const {
  return call(link_, Login{std::move(character_id), {}});
}

ShardCall<protocol::WorldSnapshot> SimulationHandle::load_world(std::string character_id,
                                                                protocol::ChunkCoord center_chunk,
                                                                std::uint32_t radius) const {
  return call(link_, LoadWorld{std::move(character_id), center_chunk, std::bit_cast<std::int32_t>(radius), {}});
}

ShardCall<protocol::TerrainChunksSnapshot> SimulationHandle::load_chunks(
    std::string world_id, std::vector<protocol::ChunkCoord> chunks) const {
  return call(link_, LoadChunks{std::move(world_id), std::move(chunks), {}});
}

ShardCall<protocol::JsonText> SimulationHandle::load_caves(std::vector<protocol::ChunkCoord> chunks) const {
  return call(link_, LoadCaves{std::move(chunks), {}});
}

ShardCall<ActionOutcome> SimulationHandle::request_action(std::string character_id,
                                                          protocol::ActionRequest request) const {
  return call(link_, RequestAction{std::move(character_id), std::move(request), {}});
}

ShardCall<std::vector<protocol::AvailableActionDto>> SimulationHandle::available_actions(
    std::string character_id, protocol::TargetRef target) const {
  return call(link_, AvailableActions{std::move(character_id), std::move(target), {}});
}

ShardCall<ActionStart> SimulationHandle::begin_action(std::string character_id, protocol::ActionRequest request) const {
  return call(link_, BeginAction{std::move(character_id), std::move(request), {}});
}

ShardCall<ActionOutcome> SimulationHandle::complete_structure_part(protocol::TargetRef target) const {
  return call(link_, CompleteStructurePart{std::move(target), {}});
}

ShardCall<Position> SimulationHandle::sync_character_state(std::string character_id, Position position,
                                                           std::optional<protocol::CharacterStats> stats) const {
  return call(link_, SyncCharacterState{std::move(character_id), position, std::move(stats), {}});
}

}  // namespace orvel::simulation
