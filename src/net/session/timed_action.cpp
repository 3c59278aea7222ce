// The timed action runner. The registry entry in `action_cancels` decides
// whether a cancel came in time: the cancel request takes the entry and fires
// the signal under that registry's lock, and the runner, when its time is up,
// takes its own entry under the same lock. Whoever takes the entry first
// wins, so a cancel is either seen (the action is cancelled) or finds nothing
// (the request is told the action is not running); it is never answered
// `ok` for an action that then goes on to be performed.
#include "net/session/timed_action.hpp"

#include <atomic>
#include <exception>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/state/broadcast.hpp"
#include "support/log.hpp"
#include "support/numeric.hpp"

namespace orvel::net {

namespace asio = boost::asio;
namespace pr = protocol;
using boost::system::error_code;

namespace detail {

// One action's cancel channel. The flag keeps a signal that a sleep won the
// race against: the losing wait may have taken the channel's value with it.
struct CancelSignal {
  explicit CancelSignal(const asio::any_io_executor& executor) : channel(executor, 1) {}
  std::atomic<bool> fired{false};
  asio::experimental::concurrent_channel<void(error_code)> channel;
};

}  // namespace detail

namespace {

constexpr std::string_view log_target = "orvel_net";
constexpr auto nothrow_awaitable = asio::as_tuple(asio::use_awaitable);

// The sending end kept in `action_cancels`. It refers to the channel without
// owning it: a channel never outlives its runner, and with it the executor
// its waits complete on.
class CancelSender {
 public:
  explicit CancelSender(std::weak_ptr<detail::CancelSignal> signal) noexcept : signal_(std::move(signal)) {}

  void operator()() {
    if (const auto signal = signal_.lock()) {
      signal->fired.store(true, std::memory_order_release);
      // Posts the waiting runner's resumption; never runs it here.
      signal->channel.try_send(error_code{});
    }
  }

 private:
  std::weak_ptr<detail::CancelSignal> signal_;
};

// Removes the action's entries however the task ends; on the ordinary paths
// they are already gone and this changes nothing. The character's running
// entry is removed only while it still names this action: once the time is
// up the character may have started another one.
class RegistrationGuard {
 public:
  RegistrationGuard(const ServerState& state, const std::string& action_instance_id, const std::string& character_id)
      : state_(state), action_instance_id_(action_instance_id), character_id_(character_id) {}
  RegistrationGuard(const RegistrationGuard&) = delete;
  RegistrationGuard& operator=(const RegistrationGuard&) = delete;
  ~RegistrationGuard() {
    remove_cancel_entry(state_, action_instance_id_);
    remove_running_entry(state_, character_id_, action_instance_id_);
  }

  static bool remove_cancel_entry(const ServerState& state, const std::string& action_instance_id) {
    // The entry's sender is destroyed after the lock is released.
    ActionCancel taken;
    const bool found = state.registries().action_cancels.with([&](auto& cancels) {
      const auto it = cancels.find(action_instance_id);
      if (it == cancels.end()) return false;
      taken = std::move(it->second);
      cancels.erase(it);
      return true;
    });
    return found;
  }

  static void remove_running_entry(const ServerState& state, const std::string& character_id,
                                   const std::string& action_instance_id) {
    state.registries().running_actions.with([&](auto& running) {
      const auto it = running.find(character_id);
      if (it != running.end() && it->second == action_instance_id) running.erase(it);
    });
  }

 private:
  const ServerState& state_;
  const std::string& action_instance_id_;
  const std::string& character_id_;
};

void broadcast_progress(const ServerState& state, const std::string& action_instance_id, float progress) {
  broadcast_message(state, pr::ServerMessage{pr::ActionProgressPayload{action_instance_id, progress}});
}

void broadcast_failure(const ServerState& state, const std::string& action_instance_id, std::string_view code,
                       std::string_view message) {
  broadcast_message(state, pr::ServerMessage{pr::ActionFailedPayload{
                               action_instance_id, pr::ErrorDto{std::string(code), std::string(message)}}});
}

// Sleeps one interval unless the action is cancelled first; true when it was.
asio::awaitable<bool> sleep_unless_cancelled(const TaskClock& clock, detail::CancelSignal& signal) {
  using namespace asio::experimental::awaitable_operators;
  if (signal.fired.load(std::memory_order_acquire)) co_return true;
  // A fresh wait each cycle: the cycle lasts the interval plus its own work.
  const auto woke =
      co_await (task_pause(clock, action_progress_interval) || signal.channel.async_receive(nothrow_awaitable));
  // A signal or a closed channel both end the wait as a cancel.
  co_return woke.index() == 1 || signal.fired.load(std::memory_order_acquire);
}

// The task's course: the sleeps, then the cancel or the performance.
asio::awaitable<void> run_action(const ServerState& state, const std::string& action_instance_id,
                                 const std::string& character_id, pr::ActionRequest request, float duration_seconds,
                                 const CancelReceiver& cancel) {
  const TaskClock& clock = state.task_clock();
  const auto start = task_now(clock);
  const std::chrono::nanoseconds effective = effective_action_duration(duration_seconds);
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(task_now(clock) - start);
  };

  bool cancelled = cancel.signal() == nullptr;
  while (!cancelled) {
    cancelled = co_await sleep_unless_cancelled(clock, *cancel.signal());
    if (cancelled) break;
    broadcast_progress(state, action_instance_id, action_progress(elapsed(), duration_seconds));
    if (elapsed() < effective) continue;
    // The time is up. Taking the entry closes the action to cancels; when a
    // cancel took it first, the action is cancelled after all.
    cancelled = !RegistrationGuard::remove_cancel_entry(state, action_instance_id);
    break;
  }

  if (cancelled) {
    RegistrationGuard::remove_cancel_entry(state, action_instance_id);
    RegistrationGuard::remove_running_entry(state, character_id, action_instance_id);
    broadcast_message(state, pr::ServerMessage{pr::ActionCancelledPayload{action_instance_id}});
    co_return;
  }

  // From here the character may start another timed action while this one
  // is being performed.
  RegistrationGuard::remove_running_entry(state, character_id, action_instance_id);
  auto outcome = co_await state.simulation.call<simulation::RequestAction>(character_id, std::move(request));
  if (!outcome) {
    broadcast_failure(state, action_instance_id, "action_failed", simulation::display_text(outcome.error()));
    co_return;
  }
  if (!outcome->response.ok) {
    // A refusal carries no changes; anything it did carry is dropped.
    if (outcome->response.error) {
      broadcast_failure(state, action_instance_id, outcome->response.error->code, outcome->response.error->message);
    } else {
      broadcast_failure(state, action_instance_id, "action_failed", "Action failed");
    }
    co_return;
  }
  broadcast_progress(state, action_instance_id, 1.0f);
  // Every connection sees the whole list here, unfiltered; the filtered
  // `world_delta` messages follow.
  broadcast_message(state, pr::ServerMessage{pr::ActionCompletedPayload{
                               action_instance_id, pr::ActionResultDto{outcome->world_deltas}}});
  broadcast_world_deltas(state, std::move(outcome->world_deltas), outcome->cave_records);
}

}  // namespace

std::chrono::nanoseconds effective_action_duration(float duration_seconds) noexcept {
  const float seconds = nan_max(duration_seconds, 0.001f);
  const double nanoseconds = static_cast<double>(seconds) * 1e9;
  // 2^63 ns and beyond, infinity included, do not fit the clock's type.
  if (!(nanoseconds < 9223372036854775808.0)) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

float action_progress(std::chrono::nanoseconds elapsed, float duration_seconds) noexcept {
  const std::int64_t count = elapsed.count();
  const float seconds =
      static_cast<float>(count / 1'000'000'000) + static_cast<float>(count % 1'000'000'000) / 1e9f;
  float progress = seconds / duration_seconds;
  // Comparisons, not std::clamp: a NaN progress is reported as it is.
  if (progress < 0.0f) {
    progress = 0.0f;
  } else if (progress > 1.0f) {
    progress = 1.0f;
  }
  return progress;
}

CancelChannel make_cancel_channel(const asio::any_io_executor& executor) {
  auto signal = std::make_shared<detail::CancelSignal>(executor);
  ActionCancel sender{CancelSender(signal)};
  return CancelChannel{std::move(sender), CancelReceiver(std::move(signal))};
}

asio::awaitable<void> run_timed_action(ServerState state, std::string action_instance_id, std::string character_id,
                                       pr::ActionRequest request, float duration_seconds, CancelReceiver cancel) {
  const RegistrationGuard guard(state, action_instance_id, character_id);
  try {
    co_await run_action(state, action_instance_id, character_id, std::move(request), duration_seconds, cancel);
  } catch (const std::exception& e) {
    // Nothing the action's messages may raise leaves the task; its entries
    // go with the guard.
    log::warn(log_target, "timed action task failed",
              {log::text("action_instance_id", action_instance_id), log::display("error", e.what())});
  }
}

}  // namespace orvel::net
