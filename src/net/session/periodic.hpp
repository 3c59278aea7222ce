// The two tasks that keep clients informed of the world clock and the
// weather: world time every 5 seconds, a weather step every 2 seconds, both
// waiting on the state's task clock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "net/state/server_state.hpp"

namespace orvel::net {

// Forever: wait 5 s, broadcast `world_time`. Each wait starts after the
// previous broadcast, so there is no fixed schedule and no catching up.
boost::asio::awaitable<void> broadcast_world_time_loop(ServerState state);

// Forever: wait 2 s, step the weather by the world days that passed and
// broadcast `world_weather` when a value moved noticeably.
boost::asio::awaitable<void> broadcast_world_weather_loop(ServerState state);

// The world days since the previous step: positive differences only, so a
// clock set back (or a not-a-number day) moves nothing.
float weather_step_days(float now, float last) noexcept;

}  // namespace orvel::net
