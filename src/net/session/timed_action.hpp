// The timed action runner: one task per action whose duration is positive.
// It reports progress to every connection every 100 ms, performs the action
// through the shard when the time is up and reports how it ended, or stops
// when the action is cancelled first.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/state/registries.hpp"
#include "net/state/server_state.hpp"
#include "protocol/client_messages.hpp"

namespace orvel::net {

// The interval between two progress reports (a fresh sleep each cycle).
inline constexpr std::chrono::milliseconds action_progress_interval{100};

// The time an action with duration `d` seconds waits: at least 1 ms (a d that
// is not a number counts as 1 ms), in whole nanoseconds. A duration beyond the
// clock's range (infinite, or 2^63 ns and more) saturates to
// nanoseconds::max(): such an action waits until it is cancelled.
std::chrono::nanoseconds effective_action_duration(float duration_seconds) noexcept;

// Elapsed time over d in single precision, clamped to 0..1; NaN stays NaN.
float action_progress(std::chrono::nanoseconds elapsed, float duration_seconds) noexcept;

namespace detail {
struct CancelSignal;
}

// The runner's end of an action's one-shot cancel channel. The channel lives
// as long as the runner holds this end; the sending end only refers to it.
class CancelReceiver {
 public:
  CancelReceiver() = default;
  explicit CancelReceiver(std::shared_ptr<detail::CancelSignal> signal) noexcept : signal_(std::move(signal)) {}

  const std::shared_ptr<detail::CancelSignal>& signal() const noexcept { return signal_; }

 private:
  std::shared_ptr<detail::CancelSignal> signal_;
};

// Both ends of a fresh cancel channel whose waits complete on `executor`.
// `sender` goes into `action_cancels`; firing it wakes the runner (it is
// called with that registry locked, and never runs the runner inline).
struct CancelChannel {
  ActionCancel sender;
  CancelReceiver receiver;
};
CancelChannel make_cancel_channel(const boost::asio::any_io_executor& executor);

// The task of one timed action, started by the request handling once the
// action's entries are in `action_cancels` and `running_actions`. Every
// message goes to every connection. It owns everything it uses (no reference
// to the requesting connection), so it runs to its end after that connection
// has gone. If it is destroyed before its end (its executor shut down), it
// still removes the action's registry entries.
boost::asio::awaitable<void> run_timed_action(ServerState state, std::string action_instance_id,
                                              std::string character_id, protocol::ActionRequest request,
                                              float duration_seconds, CancelReceiver cancel);

}  // namespace orvel::net
