// The shared state of the network server: the simulation handle, the message
// and id counters, the world clock, the weather and the registries. A
// ServerState is a cheap handle: every copy sees the same counters, clock,
// weather and registries, and holds its own copy of the simulation handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/state/registries.hpp"
#include "net/world_time/task_clock.hpp"
#include "net/world_time/weather.hpp"
#include "net/world_time/world_clock.hpp"
#include "protocol/server_messages.hpp"
#include "simulation/change_places.hpp"
#include "simulation/simulation_handle.hpp"
#include "simulation/world_views.hpp"

namespace orvel::net {

// The monotonic time that spaces out the write-through of movement.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// What the state knows of the world it serves, fixed at start-up.
struct ServerSettings {
  // The world's chunk counts along x and z (the default world's 12 by 12
  // unless start-up gives the prepared world's). Every square of chunks a
  // client asks for is kept to this grid and one chunk of margin.
  std::uint32_t chunks_x = 12;
  std::uint32_t chunks_y = 12;
  // The world's tiles per chunk side and tile size, on which the places of
  // world changes are read (the default world's unless start-up gives the
  // prepared world's).
  simulation::TileGrid grid;
  // steady_clock::now when empty; tests put a clock of their own here.
  MonotonicNow monotonic_now;
  // The time the periodic broadcasts and timed actions wait on; the steady
  // clock's unless a test steps its own.
  TaskClock task_clock;
};

class ServerState {
 public:
  // A fresh state: counters at their starts, the clock at day 0 anchored at
  // `now`, the initial weather and empty registries.
  static ServerState create(simulation::SimulationHandle simulation,
                            WorldClock::Instant now = std::chrono::steady_clock::now());
  static ServerState create(simulation::SimulationHandle simulation, ServerSettings settings,
                            WorldClock::Instant now = std::chrono::steady_clock::now());

  // The way into the shard.
  simulation::SimulationHandle simulation;

  // The envelope of one outgoing message: the request id it answers (none
  // for broadcasts), the tick, and the next sequence number. Never waits.
  protocol::ServerEnvelope stamp_server_message(std::optional<std::string> request_id,
                                                protocol::ServerMessage message) const;
  // Takes the next sequence number without building an envelope.
  std::uint64_t take_sequence() const noexcept;
  std::uint64_t server_tick() const noexcept;

  // Ids of accepted connections: 1, 2, 3, ... in acceptance order.
  ConnectionId next_connection_id() const noexcept;
  // Names of timed actions: "action-1", "action-2", ...
  std::string next_action_id() const;

  // The world's chunk grid with one chunk of margin on every side.
  simulation::ChunkBounds chunk_grid() const noexcept;
  // The world's grid that world changes are placed on.
  const simulation::TileGrid& tile_grid() const noexcept { return shared_->settings.grid; }
  // The present on the movement write-through clock.
  std::chrono::steady_clock::time_point monotonic_now() const;
  // The clock of the periodic broadcasts and timed actions; it lives as
  // long as any copy of the state.
  const TaskClock& task_clock() const noexcept { return shared_->settings.task_clock; }

  Registries& registries() const noexcept { return shared_->registries; }
  Guarded<WorldClock>& clock() const noexcept { return shared_->clock; }
  Guarded<WorldWeather>& weather() const noexcept { return shared_->weather; }

  // The clock at the present moment, each under its own short locking.
  protocol::WorldTimePayload world_time() const;
  float total_days() const;
  // The current weather values.
  protocol::WorldWeatherPayload world_weather() const;

 private:
  struct Shared {
    Shared(ServerSettings settings_in, WorldClock::Instant now)
        : settings(std::move(settings_in)), clock(std::in_place, now) {}
    const ServerSettings settings;
    // Taken by every message of every worker: on a cache line of its own, so
    // that taking it does not evict what the workers read beside it.
    alignas(64) std::atomic<std::uint64_t> sequence{1};
    alignas(64) const std::uint64_t server_tick = 0;  // nothing advances it
    Guarded<WorldClock> clock;
    Guarded<WorldWeather> weather;
    std::atomic<std::uint64_t> next_connection_id{1};
    std::atomic<std::uint64_t> next_action_id{1};
    Registries registries;
  };

  ServerState(simulation::SimulationHandle handle, std::shared_ptr<Shared> shared)
      : simulation(std::move(handle)), shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

}  // namespace orvel::net
