// What the handle's calls share: the registries of the calls waiting on each
// execution context, and the calls named by a call of their own. A call
// itself (simulation_handle.hpp) is one asynchronous operation, which waits
// for room on the shard's queue and then for the reply, and resumes the
// caller on its own executor.
//
// The shard answers from its own thread, possibly after the caller's
// io_context has gone. So every call in flight is registered with a service
// of the caller's execution context: when that context shuts down, the
// service destroys the waiting coroutines there, and the shard's late
// answer finds nobody to resume. A call's lock is held while its completion
// is posted, so a context never goes away under a post.
#include "simulation/simulation_handle.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/execution_context.hpp>

namespace orvel::simulation::detail {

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

namespace {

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

}  // namespace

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

void add_call(CallRegistry& registry, PendingCall& call) noexcept { registry.add(call); }

void remove_call(CallRegistry& registry, PendingCall& call) noexcept { registry.remove(call); }

}  // namespace orvel::simulation::detail

namespace orvel::simulation {

ShardCall<std::vector<protocol::AvailableActionDto>> SimulationHandle::available_actions(
    std::string character_id, protocol::TargetRef target) const {
  return call<AvailableActions>(std::move(character_id), std::move(target));
}

ShardCall<ActionStart> SimulationHandle::begin_action(std::string character_id, protocol::ActionRequest request) const {
  return call<ActionDuration>(std::move(character_id), std::move(request));
}

ShardCall<ActionOutcome> SimulationHandle::complete_structure_part(protocol::TargetRef target) const {
  return call<CompleteStructurePart>(std::move(target));
}

ShardCall<Position> SimulationHandle::sync_character_state(std::string character_id, Position position,
                                                           std::optional<protocol::CharacterStats> stats) const {
  return call<SyncCharacterState>(std::move(character_id), position, std::move(stats));
}

}  // namespace orvel::simulation
