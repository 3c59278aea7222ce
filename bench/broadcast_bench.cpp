// Broadcast costs at 1,000 connections, no sockets: one message to every
// registered queue, and a world-change broadcast carrying a caves change to
// connections spread over ten interest areas, beside the same filtering done
// and written once per connection.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/state/broadcast.hpp"
#include "net/state/interest_filter.hpp"
#include "net/state/server_state.hpp"
#include "world/caves.hpp"

namespace orvel::net {
namespace {

namespace asio = boost::asio;
using protocol::WorldDelta;

constexpr int connection_count = 1000;
constexpr int area_count = 10;

// A server state with `connection_count` registered queues; the queues are
// drained between iterations, outside the timing, as their writers would.
class Server {
 public:
  Server() {
    for (int i = 0; i < connection_count; ++i) {
      const ConnectionId id = state.next_connection_id();
      auto queue = OutQueue::create(io.get_executor(), state.registries().outgoing);
      queues.push_back(queue);
      state.registries().connections.with([&](auto& map) { map[id] = queue; });
      state.registries().connection_characters.with([&](auto& map) { map.assign(id, "player-" + std::to_string(id)); });
      // Ten areas of 3 x 3 chunks on an 8 x 8 chunk map.
      const int area = i % area_count;
      const int cx = 1 + (area % 4) * 2;
      const int cz = 1 + (area / 4) * 2;
      InterestSet interest;
      for (int dz = -1; dz <= 1; ++dz) {
        for (int dx = -1; dx <= 1; ++dx) interest.insert({cx + dx, cz + dz});
      }
      interests.push_back(interest);
      state.registries().interests.with(
          [&](auto& map) { map[id] = std::make_shared<const InterestSet>(std::move(interest)); });
    }
  }

  // Takes everything queued; returns the number of messages taken.
  std::size_t drain() {
    std::size_t taken = 0;
    for (const auto& queue : queues) bytes += queue->unsent_bytes();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (const auto& queue : queues) {
            if (queue->unsent_bytes() == 0) continue;
            auto batch = co_await queue->next_batch();
            if (batch) taken += batch->texts().size();
          }
        },
        asio::detached);
    io.restart();
    io.run();
    return taken;
  }

  asio::io_context io;
  ServerState state = ServerState::create(simulation::SimulationHandle{});
  std::vector<std::shared_ptr<OutQueue>> queues;
  std::vector<InterestSet> interests;
  std::uint64_t bytes = 0;  // every byte drained
};

void report(benchmark::State& bench, const Server& server, std::size_t delivered) {
  bench.counters["messages"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
  bench.counters["bytes_per_message"] = static_cast<double>(server.bytes) / static_cast<double>(delivered);
  bench.counters["per_message"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 300 mines spread over the 256 x 256 tiles of the map, as the world's
// records that write the change's text.
world::CaveRecords spread_caves() {
  world::CaveSystem system;
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> tile(0, 255);
  for (int i = 0; i < 300; ++i) {
    system.open_mine({tile(random), tile(random)}, protocol::CardinalSide::north, "p", 0.0f);
  }
  return world::CaveRecords(std::move(system));
}

std::vector<WorldDelta> cave_change(const world::CaveRecords& caves) {
  return {WorldDelta{WorldDelta::TerrainCornerHeightChanged{{1, 1}, {4, 4}, 3}},
          WorldDelta{WorldDelta::CavesSnapshotChanged{caves.text()}},
          WorldDelta{WorldDelta::InventoryUpdated{"player-1", {{"stone", 3}}}}};
}

void BM_BroadcastMessage(benchmark::State& bench) {
  Server server;
  const protocol::ServerMessage message{protocol::WorldTimePayload{12, 0.25f, 1800.0f}};
  std::size_t delivered = 0;
  for (auto _ : bench) {
    broadcast_message(server.state, message);
    bench.PauseTiming();
    delivered += server.drain();
    bench.ResumeTiming();
  }
  report(bench, server, delivered);
}
BENCHMARK(BM_BroadcastMessage)->Unit(benchmark::kMicrosecond);

void BM_WorldChangeBroadcast(benchmark::State& bench) {
  Server server;
  const auto caves = spread_caves();
  std::size_t delivered = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto deltas = cave_change(caves);  // the copy the caller hands over
    bench.ResumeTiming();
    // The records come with the change, as they come from the shard.
    broadcast_world_deltas(server.state, std::move(deltas), caves.snapshot());
    bench.PauseTiming();
    delivered += server.drain();
    bench.ResumeTiming();
  }
  report(bench, server, delivered);
}
BENCHMARK(BM_WorldChangeBroadcast)->Unit(benchmark::kMillisecond);

// The yardstick: the filter run and the message written once per connection.
void BM_WorldChangePerConnection(benchmark::State& bench) {
  Server server;
  const auto caves = spread_caves();
  const auto deltas = cave_change(caves);
  std::size_t delivered = 0;
  for (auto _ : bench) {
    for (int i = 0; i < connection_count; ++i) {
      const std::string character = "player-" + std::to_string(i + 1);
      std::vector<WorldDelta> kept;
      for (const auto& delta : deltas) {
        if (auto filtered = filter_world_delta_for_player(delta, &server.interests[static_cast<std::size_t>(i)],
                                                          &character)) {
          kept.push_back(std::move(*filtered));
        }
      }
      const auto envelope = server.state.stamp_server_message(
          std::nullopt, protocol::ServerMessage{protocol::WorldDeltaPayload{std::move(kept)}});
      auto text = std::make_shared<std::string>();
      envelope.serialize(*text);
      server.queues[static_cast<std::size_t>(i)]->push(std::move(text));
    }
    bench.PauseTiming();
    delivered += server.drain();
    bench.ResumeTiming();
  }
  report(bench, server, delivered);
}
BENCHMARK(BM_WorldChangePerConnection)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel::net

BENCHMARK_MAIN();
