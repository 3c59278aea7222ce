// What a joining client costs the shard: the default world's snapshot, built
// and encoded as its frame, and a LoadChunks of the nine chunks around a
// player, per request.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "persistence/default_world.hpp"
#include "protocol/server_messages.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "world/caves.hpp"
#include "world/chunk_generation.hpp"
#include "world/terrain_queries.hpp"

namespace {

using orvel::protocol::ChunkCoord;
using orvel::simulation::LoadChunks;
using orvel::simulation::LoadWorld;
using orvel::simulation::Shard;

// The default world as start-up prepares it, with one player standing at the
// spawn point so the snapshot has a character to centre on.
Shard& default_shard() {
  static Shard shard = [] {
    orvel::world::World world = orvel::persistence::default_world("local");
    orvel::world::generate_terrain_chunks(world);
    orvel::world::load_world_caves(world);
    orvel::protocol::CharacterState player;
    player.character_id = "player";
    player.position = orvel::world::spawn_position(world);
    world.characters.emplace(player.character_id, player);
    return Shard(std::move(world), nullptr);
  }();
  return shard;
}

std::vector<ChunkCoord> nine_chunks() {
  std::vector<ChunkCoord> chunks;
  for (std::int32_t z = 5; z <= 7; ++z) {
    for (std::int32_t x = 5; x <= 7; ++x) chunks.push_back({x, z});
  }
  return chunks;
}

void BM_WorldSnapshotEncoded(benchmark::State& state) {
  Shard& shard = default_shard();
  const LoadWorld command{"player", {6, 6}, 2};
  std::string frame;
  for (auto _ : state) {
    orvel::protocol::ServerEnvelope envelope{std::string("r"), 0, 1, {LoadWorld::perform(shard, command).snapshot}};
    frame.clear();
    envelope.serialize(frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_WorldSnapshotEncoded)->Unit(benchmark::kMicrosecond);

void BM_LoadChunksNine(benchmark::State& state) {
  Shard& shard = default_shard();
  const LoadChunks command{"local", nine_chunks()};
  for (auto _ : state) {
    auto answer = LoadChunks::perform(shard, command);
    benchmark::DoNotOptimize(answer.chunks.data());
  }
}
BENCHMARK(BM_LoadChunksNine)->Unit(benchmark::kMicrosecond);

// The same request as the network server sends it on: one frame per chunk.
void BM_LoadChunksNineEncoded(benchmark::State& state) {
  Shard& shard = default_shard();
  const LoadChunks command{"local", nine_chunks()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = LoadChunks::perform(shard, command);
    bytes = 0;
    for (auto& chunk : answer.chunks) {
      orvel::protocol::ServerEnvelope envelope{
          std::string("r"), 0, 1, {orvel::protocol::TerrainChunksSnapshot{answer.world_id, {std::move(chunk)}}}};
      std::string frame;
      envelope.serialize(frame);
      bytes += frame.size();
      benchmark::DoNotOptimize(frame.data());
    }
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadChunksNineEncoded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
