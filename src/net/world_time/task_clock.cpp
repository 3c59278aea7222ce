// The steady clock and its timers, or the test's own.
#include "net/world_time/task_clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvel::net {

namespace asio = boost::asio;

// With no `now` installed, a default TaskClock reads real steady time.
std::chrono::steady_clock::time_point task_now(const TaskClock& clock) {
  return clock.now ? clock.now() : std::chrono::steady_clock::now();
}

asio::awaitable<void> task_pause(const TaskClock& clock, std::chrono::nanoseconds interval) {
  // An installed pause replaces the timer entirely.
  if (clock.pause) {
    co_await clock.pause(interval);
    co_return;
  }
  // The timer runs on the awaiting coroutine's own executor.
  asio::steady_timer timer(co_await asio::this_coro::executor, interval);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace orvel::net
