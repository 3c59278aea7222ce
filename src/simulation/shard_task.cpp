// The shard's thread: the bounded command queue, the loop that serves one
// command at a time and writes the rows it changed before it replies, and
// the shard's end.
//
// The shard runs on a thread of its own with its own io_context, so the
// store's blocking SQLite calls never hold up a network worker. The queue is
// a deque under a mutex; a sender that finds it full waits in a second deque
// and is let in, in order, as the shard takes commands out.
#include "simulation/shard_task.hpp"

#include <array>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "simulation/shard.hpp"
#include "simulation/shard_link.hpp"
#include "support/log.hpp"

namespace orvel::simulation {
namespace {

constexpr std::size_t queue_capacity = 256;
constexpr std::string_view log_target = "orvel_simulation::shard";

// The operation of each command, in the order of ShardCommand.
constexpr std::array<std::string_view, 10> operation_names{
    "give_item",         "login",           "load_world",      "load_chunks",
    "load_caves",        "request_action",  "available_actions", "action_duration",
    "complete_structure_part", "sync_character_state"};
static_assert(operation_names.size() == std::variant_size_v<ShardCommand>);

GiveItem::Reply perform(Shard& shard, const GiveItem& c) {
  return shard.give_item(c.character_id, c.item_id, c.quantity);
}
Login::Reply perform(Shard& shard, const Login& c) { return shard.login(c.character_id); }
LoadWorld::Reply perform(Shard& shard, const LoadWorld& c) {
  return shard.load_world(c.character_id, c.center_chunk, c.radius);
}
LoadChunks::Reply perform(Shard& shard, const LoadChunks& c) { return shard.load_chunks(c.world_id, c.chunks); }
LoadCaves::Reply perform(Shard& shard, const LoadCaves& c) { return shard.load_caves(c.chunks); }
RequestAction::Reply perform(Shard& shard, const RequestAction& c) {
  return shard.request_action(c.character_id, c.request);
}
AvailableActions::Reply perform(Shard& shard, const AvailableActions& c) {
  return shard.available_actions(c.character_id, c.target);
}
ActionDuration::Reply perform(Shard& shard, const ActionDuration& c) {
  return shard.action_duration(c.character_id, c.request);
}
CompleteStructurePart::Reply perform(Shard& shard, const CompleteStructurePart& c) {
  return shard.complete_structure_part(c.target);
}
SyncCharacterState::Reply perform(Shard& shard, const SyncCharacterState& c) {
  return shard.sync_character_state(c.character_id, c.position, c.stats);
}

class ShardTask final : public detail::ShardLink {
 public:
  ShardTask(world::World world, std::shared_ptr<persistence::WorldStore> store, ShardProbe probe)
      : work_(ioc_.get_executor()), shard_(std::in_place, std::move(world), std::move(store)), probe_(std::move(probe)) {}

  void start() {
    thread_ = std::thread([this] { ioc_.run(); });
  }

  // The last handle, and the last call made through one, are gone: serve
  // what is queued, then end, and wait for that.
  ~ShardTask() override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      wake = !ended_ && !std::exchange(draining_, true);
    }
    if (wake) boost::asio::post(ioc_, [this] { drain(); });
    if (thread_.joinable()) thread_.join();
  }

  detail::SendOutcome send(ShardCommand& command, const std::shared_ptr<detail::WaitingSender>& sender) override {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return detail::SendOutcome::closed;
      // Behind a waiting sender even when there is room, so that nobody
      // overtakes it.
      if (queue_.size() >= queue_capacity || !waiting_.empty()) {
        waiting_.push_back(Waiting{std::move(command), sender});
        return detail::SendOutcome::waiting;
      }
      queue_.push_back(std::move(command));
      if (std::exchange(draining_, true)) return detail::SendOutcome::queued;
    }
    // The shard is idle: wake it. It can't end meanwhile, since the sender
    // holds this link.
    boost::asio::post(ioc_, [this] { drain(); });
    return detail::SendOutcome::queued;
  }

 private:
  struct Waiting {
    ShardCommand command;
    std::shared_ptr<detail::WaitingSender> sender;
  };

  // On the shard's thread: serves commands until the queue is empty.
  void drain() {
    while (true) {
      std::optional<ShardCommand> command;
      std::vector<ShardCommand> unsent;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          draining_ = false;
          if (!closed_) return;
        } else {
          command.emplace(std::move(queue_.front()));
          queue_.pop_front();
          let_in_waiting(unsent);
        }
      }
      // Their callers stopped waiting; the replies go nowhere.
      unsent.clear();
      if (!command) {
        end();
        return;
      }
      if (!serve(*command)) {
        // Ended before the command is dropped, so that its caller, told
        // Cancelled, can't queue anything more.
        end();
        return;
      }
    }
  }

  // With the lock held: a command has left the queue, so the first sender
  // still waiting for room comes in.
  void let_in_waiting(std::vector<ShardCommand>& unsent) {
    while (!waiting_.empty() && queue_.size() < queue_capacity) {
      Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      if (next.sender->take_room()) {
        queue_.push_back(std::move(next.command));
      } else {
        unsent.push_back(std::move(next.command));
      }
    }
  }

  // Runs the command's operation, writes the rows it changed, replies.
  // False when an exception escaped: the shard can't go on.
  bool serve(ShardCommand& command) noexcept {
    const std::string_view operation = operation_names[command.index()];
    try {
      if (probe_) probe_(*shard_, command);
      std::visit(
          [this, operation](auto& c) {
            auto reply = perform(*shard_, c);
            shard_->flush_pending(operation);
            c.reply.send(std::move(reply));
          },
          command);
      return true;
    } catch (const std::exception& e) {
      log::warn(log_target, "shard task failed", {log::text("operation", operation), log::text("error", e.what())});
    } catch (...) {
      log::warn(log_target, "shard task failed",
                {log::text("operation", operation), log::text("error", "unknown exception")});
    }
    return false;
  }

  // On the shard's thread: the queue closes for good. Queued commands fail
  // as Cancelled, waiting senders as ShardUnavailable; the world and the
  // store's reference go.
  void end() {
    std::deque<ShardCommand> queued;
    std::deque<Waiting> waiting;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      draining_ = false;
      queued.swap(queue_);
      waiting.swap(waiting_);
    }
    for (auto& sender : waiting) sender.sender->shard_ended();
    waiting.clear();
    queued.clear();
    shard_.reset();
    work_.reset();
  }

  std::mutex mutex_;
  std::deque<ShardCommand> queue_;  // at most queue_capacity
  std::deque<Waiting> waiting_;
  bool draining_ = false;  // drain() is posted or running
  bool closed_ = false;    // no handle is left
  bool ended_ = false;     // the shard has ended; nothing more is queued

  boost::asio::io_context ioc_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::optional<Shard> shard_;  // the shard's thread only
  ShardProbe probe_;
  std::thread thread_;
};

}  // namespace

SimulationHandle start_shard(world::World world, std::shared_ptr<persistence::WorldStore> store) {
  return start_shard(std::move(world), std::move(store), ShardProbe{});
}

SimulationHandle start_shard(world::World world, std::shared_ptr<persistence::WorldStore> store, ShardProbe probe) {
  auto task = std::make_shared<ShardTask>(std::move(world), std::move(store), std::move(probe));
  task->start();
  return SimulationHandle(std::move(task));
}

}  // namespace orvel::simulation
