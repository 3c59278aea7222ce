// The shard's thread: the bounded command queue, the loop that serves one
// command at a time and writes the rows it changed before it replies, and
// the shard's end.
//
// The shard runs on a thread of its own with its own io_context, so the
// store's blocking SQLite calls never hold up a network worker. The queue is
// a vector under a mutex; a sender that finds it full waits in a deque and is
// let in, in order, as the shard begins the commands it has taken.
#include "simulation/shard_task.hpp"

#include <atomic>
#include <concepts>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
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

// A command that may hand its trip on to another (shard_commands.hpp).
template <class Command>
concept HandsOn = requires(Command&& command) {
  { Command::hand_on(std::move(command)) } -> std::convertible_to<ShardCommand>;
};

std::string_view name_of(const ShardCommand& command) noexcept {
  return std::visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::name; }, command);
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
    if (wake) post_drain();
    if (thread_.joinable()) thread_.join();
  }

  detail::SendOutcome send(ShardCommand& command, const std::shared_ptr<detail::WaitingSender>& sender) override {
    bool wake_now = false;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return detail::SendOutcome::closed;
      // Said before the room is counted: either this sender sees the room a
      // command taken meanwhile leaves, or the shard sees that it may wait.
      someone_waits_ = true;
      // Behind a waiting sender even when there is room, so that nobody
      // overtakes it.
      if (!waiting_.empty() || queue_.size() + taken_ >= queue_capacity) {
        waiting_.push_back(Waiting{std::move(command), sender});
        return detail::SendOutcome::waiting;
      }
      someone_waits_ = false;
      queue_.push_back(std::move(command));
      if (!std::exchange(draining_, true)) {
        // The shard is idle: this sender wakes it once its thread has sent
        // what it is sending now.
        wake_owed_by_ = std::this_thread::get_id();
        return detail::SendOutcome::queued_shard_idle;
      }
      // A wake owed by another thread may be held up there (a long handler,
      // a stopped io_context): this sender wakes the shard now.
      if (wake_owed_by_ != std::thread::id{} && wake_owed_by_ != std::this_thread::get_id()) {
        wake_owed_by_ = std::thread::id{};
        wake_now = true;
      }
    }
    if (wake_now) post_drain();
    return detail::SendOutcome::queued;
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      if (wake_owed_by_ == std::thread::id{}) return;  // someone else woke it
      wake_owed_by_ = std::thread::id{};
    }
    post_drain();
  }

 private:
  struct Waiting {
    ShardCommand command;
    std::shared_ptr<detail::WaitingSender> sender;
  };

  // The shard can't end while a sender or the last handle's destruction
  // calls this.
  void post_drain() {
    boost::asio::post(ioc_, [this] { drain(); });
  }

  // On the shard's thread: serves commands until the queue is empty. It
  // takes all that is queued at once, so that senders and the shard meet at
  // the lock once per batch rather than once per command; the commands taken
  // still count against the queue's room until each is begun. The queue and
  // the batch are two vectors that trade places, so that no command costs an
  // allocation once they have grown.
  void drain() {
    std::vector<ShardCommand> unsent;
    while (true) {
      if (next_taken_ == taken_commands_.size()) {
        taken_commands_.clear();
        next_taken_ = 0;
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          draining_ = false;
          if (!closed_) return;
        } else {
          taken_commands_.swap(queue_);
          taken_ = taken_commands_.size();
        }
      }
      if (taken_commands_.empty()) {
        end();
        return;
      }
      ShardCommand command = std::move(taken_commands_[next_taken_++]);
      --taken_;
      if (someone_waits_) {
        {
          std::lock_guard lock(mutex_);
          let_in_waiting(unsent);
        }
        // Their callers stopped waiting; the replies go nowhere.
        unsent.clear();
      }
      if (!serve(command)) {
        // Ended before the command is dropped, so that its caller, told
        // Cancelled, can't queue anything more.
        end();
        return;
      }
    }
  }

  // With the lock held: commands have left the queue, so the first senders
  // still waiting for room come in.
  void let_in_waiting(std::vector<ShardCommand>& unsent) {
    while (!waiting_.empty() && queue_.size() + taken_ < queue_capacity) {
      Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      if (next.sender->take_room()) {
        queue_.push_back(std::move(next.command));
      } else {
        unsent.push_back(std::move(next.command));
      }
    }
    if (waiting_.empty()) someone_waits_ = false;
  }

  // Runs the command's operation, writes the rows it changed, replies; or
  // serves the command it hands its trip on to in its place, which then
  // stands in `command`, so that a fault there drops it after the shard has
  // ended, as any command's. False when an exception escaped: the shard
  // can't go on.
  bool serve(ShardCommand& command) noexcept {
    std::string_view operation = name_of(command);
    try {
      for (;;) {
        if (probe_) probe_(*shard_, command);
        std::optional<ShardCommand> next = std::visit([this](auto& c) { return serve_one(c); }, command);
        if (!next) return true;
        command = std::move(*next);
        operation = name_of(command);
      }
    } catch (const std::exception& e) {
      log::warn(log_target, "shard task failed", {log::text("operation", operation), log::display("error", e.what())});
    } catch (...) {
      log::warn(log_target, "shard task failed",
                {log::text("operation", operation), log::display("error", "unknown exception")});
    }
    return false;
  }

  template <class Command>
  std::optional<ShardCommand> serve_one(Command& command) {
    auto reply = Command::perform(*shard_, command);
    if constexpr (HandsOn<Command>) {
      if (!reply) return ShardCommand{Command::hand_on(std::move(command))};
      shard_->flush_pending(Command::name);
      command.reply.send(std::move(*reply));
    } else {
      shard_->flush_pending(Command::name);
      command.reply.send(std::move(reply));
    }
    return std::nullopt;
  }

  // On the shard's thread: the queue closes for good. Queued commands fail
  // as Cancelled, waiting senders as ShardUnavailable; the world and the
  // store's reference go.
  void end() {
    std::vector<ShardCommand> queued;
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
    taken_commands_.clear();  // those already served were moved from
    queued.clear();
    shard_.reset();
    work_.reset();
  }

  std::mutex mutex_;
  std::vector<ShardCommand> queue_;
  // Taken by the shard and not yet begun; with queue_, at most queue_capacity.
  std::atomic<std::size_t> taken_ = 0;
  // The shard's thread only: the batch it serves, from next_taken_ on.
  std::vector<ShardCommand> taken_commands_;
  std::size_t next_taken_ = 0;
  std::deque<Waiting> waiting_;
  // A hint that waiting_ may not be empty, read by the shard without the lock.
  std::atomic<bool> someone_waits_ = false;
  bool draining_ = false;  // drain() is posted or running, or a sender owes the wake
  std::thread::id wake_owed_by_;  // the thread of the sender that owes it, if any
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
  return SimulationHandle(start_shard_link(std::move(world), std::move(store), std::move(probe)));
}

std::shared_ptr<detail::ShardLink> start_shard_link(world::World world, std::shared_ptr<persistence::WorldStore> store,
                                                    ShardProbe probe) {
  auto task = std::make_shared<ShardTask>(std::move(world), std::move(store), std::move(probe));
  task->start();
  return task;
}

}  // namespace orvel::simulation
