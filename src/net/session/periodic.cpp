// The world-time and weather tasks.
#include "net/session/periodic.hpp"

#include <chrono>

#include "net/state/broadcast.hpp"

namespace orvel::net {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds world_time_interval{5};
constexpr std::chrono::seconds weather_interval{2};

}  // namespace

float weather_step_days(float now, float last) noexcept {
  // For example, now 3.5 and last 3.25 give 0.25 days; now 3.0 and last 3.25 give 0, and a NaN
  // fails the comparison and also gives 0.
  const float dt = now - last;
  return dt > 0.0f ? dt : 0.0f;
}

asio::awaitable<void> broadcast_world_time_loop(ServerState state) {
  for (;;) {
    co_await task_pause(state.task_clock(), world_time_interval);
    broadcast_message(state, protocol::ServerMessage{state.world_time()});
  }
}

asio::awaitable<void> broadcast_world_weather_loop(ServerState state) {
  // The clock is read before the weather's lock is taken, never under it.
  float last = state.total_days();
  for (;;) {
    co_await task_pause(state.task_clock(), weather_interval);
    const float now = state.total_days();
    const float dt = weather_step_days(now, last);
    // Updated on every step, even when the step was zero, so after a clock set back the next step
    // counts from the new, earlier reading.
    last = now;
    const auto moved = state.weather().with([now, dt](WorldWeather& weather) { return weather.tick(now, dt); });
    // The weather is broadcast only when tick returned a value.
    if (moved) {
      broadcast_message(state, protocol::ServerMessage{*moved});
    }
  }
}

}  // namespace orvel::net
