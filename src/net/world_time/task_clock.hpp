// The time kept by the periodic broadcasts and the timed actions: the steady
// clock and Asio's timers, unless a test puts its own in to step them
// without sleeping.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace orvel::net {

struct TaskClock {
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  using Pause = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;
  // steady_clock::now when empty.
  Now now;
  // A steady timer on the waiting task's executor when empty.
  Pause pause;
};

std::chrono::steady_clock::time_point task_now(const TaskClock& clock);
// Waits `interval` on the clock. The clock must outlive the wait.
boost::asio::awaitable<void> task_pause(const TaskClock& clock, std::chrono::nanoseconds interval);

}  // namespace orvel::net
