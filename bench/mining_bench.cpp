// One mining stroke as a player's request runs it: Shard::request_action
// (pre-check, the caving rule, experience) and the write of the command's
// rows to a real store in a temporary directory, on the default world, with
// a cave of one cell and with a cave of 10,000 cells.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench_temp_dir.hpp"
#include "persistence/default_world.hpp"
#include "persistence/world_store.hpp"
#include "protocol/client_messages.hpp"
#include "simulation/shard.hpp"
#include "support/log.hpp"
#include "world/caves.hpp"
#include "world/chunk_generation.hpp"
#include "world/terrain_queries.hpp"

#include "square_cave.hpp"

namespace {

using nlohmann::json;
using orvel::protocol::CardinalSide;
using orvel::protocol::GridCoord;
using orvel::world::CaveSystem;

using orvel::bench::TempDir;

// The square cave of the cave benchmarks, its corner on world tile (0, 0),
// read as start-up reads it, anchored to the world's terrain and linked.
CaveSystem square_cave(const orvel::world::World& world, std::int64_t side) {
  CaveSystem system = CaveSystem::from_json(orvel::bench::square_legacy_document(side), world.tile_size);
  system.anchor_mines_to_terrain(
      [&](std::int32_t x, std::int32_t z) { return orvel::world::tile_mean_height(world, x, z); });
  system.link_all_cells();
  return system;
}

// The default world with its terrain generated, a cave of about `cells`
// cells (one cell for 1), and a miner beside the cell whose west wall every
// stroke strikes: the middle of the cave's far edge, still solid.
struct MiningWorld {
  orvel::world::World world;
  orvel::protocol::ActionRequest stroke;
  std::size_t cells = 0;
};

MiningWorld mining_world(std::int64_t cells, bool fast) {
  MiningWorld mining;
  orvel::world::World& world = mining.world;
  world = orvel::persistence::default_world("local");
  orvel::world::generate_terrain_chunks(world);

  const std::int64_t side = orvel::bench::square_side_for(cells);
  const GridCoord tile{static_cast<std::int32_t>(side - 1), static_cast<std::int32_t>(side / 2)};
  CaveSystem caves;
  if (cells <= 1) {
    caves.open_mine(tile, CardinalSide::south, "miner", orvel::world::tile_mean_height(world, tile.x, tile.z) - 2.15f);
  } else {
    caves = square_cave(world, side);
  }
  std::string wall_id;
  for (const auto& cell : caves.cells) {
    if (cell.tile == tile) wall_id = orvel::world::cave_wall_id(cell.cell_id, CardinalSide::west);
  }
  if (!caves.wall_is_minable(wall_id)) throw std::runtime_error("the struck wall is not minable");
  mining.cells = caves.cells.size();
  world.caves = caves.to_json();

  const auto n = static_cast<std::int32_t>(world.chunk_tiles_per_side);
  const float half_width = static_cast<float>(n * static_cast<std::int32_t>(world.chunks_x)) * world.tile_size * 0.5f;
  const float half_depth = static_cast<float>(n * static_cast<std::int32_t>(world.chunks_y)) * world.tile_size * 0.5f;
  orvel::protocol::CharacterState miner;
  miner.character_id = "miner";
  miner.position = {(static_cast<float>(tile.x) + 0.5f) * world.tile_size - half_width, 0.0f,
                    (static_cast<float>(tile.z) + 0.5f) * world.tile_size - half_depth};
  miner.inventory = {{"pickaxe", 1}};
  world.characters.emplace(miner.character_id, miner);

  json params = json::object();
  if (fast) params["_admin_fast_mine"] = true;
  mining.stroke = orvel::protocol::ActionRequest{
      "mine_cave_wall",
      orvel::protocol::TargetRef{orvel::protocol::TargetRef::CaveWall{
          "local", {tile.x / n, tile.z / n}, {tile.x % n, tile.z % n}, CardinalSide::west, wall_id}},
      std::move(params)};
  return mining;
}

// A shard over the world, saved whole into a fresh store first as start-up
// does.
struct ShardOnDisk {
  TempDir dir;
  std::optional<orvel::simulation::Shard> shard;

  explicit ShardOnDisk(orvel::world::World world) {
    auto store = orvel::persistence::WorldStore::open(dir.file("world.db"));
    if (!store) throw std::runtime_error(store.error().message);
    std::shared_ptr<orvel::persistence::WorldStore> shared = std::move(*store);
    if (auto saved = shared->save_all(world); !saved) throw std::runtime_error(saved.error().message);
    shard.emplace(std::move(world), std::move(shared));
  }
};

void quiet_log() {
  // The two info lines of each stroke would fill the report.
  orvel::log::install(*orvel::log::Filter::parse("warn"), false);
}

// Each iteration is one request: the stroke and the write of its rows. The
// cave is put back as it was between iterations (untimed), so that every
// stroke strikes the same fresh wall.
template <bool Flush>
void mining_stroke(benchmark::State& state) {
  quiet_log();
  const bool fast = state.range(1) != 0;
  MiningWorld mining = mining_world(state.range(0), fast);
  const json fresh = mining.world.caves;
  ShardOnDisk disk(std::move(mining.world));
  orvel::simulation::Shard& shard = *disk.shard;
  const std::string miner = "miner";
  for (auto _ : state) {
    {
      // The outcome is dropped inside the time, as the shard loop drops it
      // once it is sent.
      auto outcome = shard.request_action(miner, mining.stroke);
      if (!outcome.response.ok) {
        state.SkipWithError("the stroke was refused");
        break;
      }
      if constexpr (Flush) {
        shard.flush_pending();
      } else {
        state.PauseTiming();
        shard.flush_pending();
        state.ResumeTiming();
      }
      benchmark::DoNotOptimize(outcome);
    }
    state.PauseTiming();
    shard.world().caves = fresh;
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(mining.cells);
}

// The whole request as the shard loop serves it: the stroke and the write.
void BM_MiningStroke(benchmark::State& state) { mining_stroke<true>(state); }
// The stroke alone, the write left out of the time: the rule's share.
void BM_MiningStrokeWithoutWrite(benchmark::State& state) { mining_stroke<false>(state); }

// Arguments: cells in the cave, and whether the stroke opens the wall (a
// fast-mining stroke of 5) or only advances it (1).
BENCHMARK(BM_MiningStroke)->ArgsProduct({{1, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiningStrokeWithoutWrite)->ArgsProduct({{1, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
