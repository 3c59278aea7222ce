// The world-time and weather tasks.
#include "net/periodic.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "net/broadcast.hpp"

namespace orvel::net {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds world_time_interval{5};
constexpr std::chrono::seconds weather_interval{2};

}  // namespace

// Days elapsed between two clock readings, never negative: now 10.5 and last 10.25 give 0.25,
// while now 10.0 and last 10.25 give 0.
float weather_step_days(float now, float last) noexcept {
  const float dt = now - last;
  return dt > 0.0f ? dt : 0.0f;
}

asio::awaitable<void> broadcast_world_time_loop(ServerState state) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Rearmed after each broadcast, so the first message goes out one interval after start and
    // each period includes the time spent sending.
    timer.expires_after(world_time_interval);
    co_await timer.async_wait(asio::use_awaitable);
    broadcast_message(state, protocol::ServerMessage{state.world_time()});
  }
}

asio::awaitable<void> broadcast_world_weather_loop(ServerState state) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The clock is read before the weather's lock is taken, never under it.
  float last = state.total_days();
  for (;;) {
    timer.expires_after(weather_interval);
    co_await timer.async_wait(asio::use_awaitable);
    const float now = state.total_days();
    const float dt = weather_step_days(now, last);
    last = now;
    // now and dt are copied into the lambda, so the tick under the weather's lock never reads the
    // clock itself; only a tick that yields a value is broadcast.
    const auto moved = state.weather().with([now, dt](WorldWeather& weather) { return weather.tick(now, dt); });
    if (moved) {
      broadcast_message(state, protocol::ServerMessage{*moved});
    }
  }
}

}  // namespace orvel::net
