// The shared state's counters and the clock and weather read under their
// locks.
#include "net/state/server_state.hpp"

#include <utility>

namespace orvel::net {

// The short form passes default ServerSettings: a 12 by 12 chunk grid, an empty monotonic_now that
// falls back to steady_clock, and the default task clock.
ServerState ServerState::create(simulation::SimulationHandle simulation, WorldClock::Instant now) {
  return create(std::move(simulation), ServerSettings{}, now);
}

ServerState ServerState::create(simulation::SimulationHandle simulation, ServerSettings settings,
                                WorldClock::Instant now) {
  // Every copy of the returned state shares this one Shared block through the shared_ptr, so
  // counters, clock, weather and registries are common; only the simulation handle is copied per
  // state.
  return ServerState(std::move(simulation), std::make_shared<Shared>(std::move(settings), now));
}

protocol::ServerEnvelope ServerState::stamp_server_message(std::optional<std::string> request_id,
                                                           protocol::ServerMessage message) const {
  return protocol::ServerEnvelope{
      .request_id = std::move(request_id),
      .server_tick = server_tick(),
      .sequence = take_sequence(),
      .message = std::move(message),
  };
}

std::uint64_t ServerState::take_sequence() const noexcept {
  // Numbers start at 1, and fetch_add hands each caller a distinct one even across workers;
  // relaxed order makes them unique but orders no other memory.
  return shared_->sequence.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t ServerState::server_tick() const noexcept { return shared_->server_tick; }

ConnectionId ServerState::next_connection_id() const noexcept {
  return shared_->next_connection_id.fetch_add(1, std::memory_order_relaxed);
}

std::string ServerState::next_action_id() const {
  return "action-" + std::to_string(shared_->next_action_id.fetch_add(1, std::memory_order_relaxed));
}

simulation::ChunkBounds ServerState::chunk_grid() const noexcept {
  return simulation::chunk_grid_with_margin(shared_->settings.chunks_x, shared_->settings.chunks_y);
}

std::chrono::steady_clock::time_point ServerState::monotonic_now() const {
  const MonotonicNow& now = shared_->settings.monotonic_now;
  // An empty std::function tests false, so a state without a test clock reads the steady clock
  // here.
  return now ? now() : std::chrono::steady_clock::now();
}

protocol::WorldTimePayload ServerState::world_time() const {
  // Reads steady_clock directly rather than monotonic_now, so a test clock put in the settings
  // does not move the world clock.
  return shared_->clock.with([](const WorldClock& clock) { return clock.snapshot(std::chrono::steady_clock::now()); });
}

float ServerState::total_days() const {
  // The present is read under the lock, so that it never falls before an
  // anchor another thread has just set.
  return shared_->clock.with([](const WorldClock& clock) { return clock.total_days(std::chrono::steady_clock::now()); });
}

protocol::WorldWeatherPayload ServerState::world_weather() const {
  return shared_->weather.with([](const WorldWeather& weather) { return weather.snapshot(); });
}

}  // namespace orvel::net
