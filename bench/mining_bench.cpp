// One mining stroke as a player's request meets it: a request_action round
// trip through the simulation handle to a running shard, which performs the
// stroke (pre-check, the caving rule, experience) and writes the command's
// rows to a real store in a temporary directory before it replies; on the
// default world with a fresh mine of one cell and with a cave of 10,000
// cells, held as the world holds them from start-up on (indexed records with
// their document's text). Beside it the stroke's parts on their own: the
// strike on the records, the strike with the document's text, and the
// store's write of the text.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "bench_temp_dir.hpp"
#include "persistence/default_world.hpp"
#include "persistence/world_store.hpp"
#include "protocol/client_messages.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_task.hpp"
#include "simulation/simulation_handle.hpp"
#include "support/log.hpp"
#include "world/caves.hpp"
#include "world/chunk_generation.hpp"
#include "world/terrain_queries.hpp"

#include "square_cave.hpp"

namespace {

namespace asio = boost::asio;
using nlohmann::json;
using orvel::protocol::CardinalSide;
using orvel::protocol::GridCoord;
using orvel::world::CaveSystem;

using orvel::bench::TempDir;
using orvel::simulation::RequestAction;
namespace simulation = orvel::simulation;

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
// cells (a fresh mine of one cell for 1), and a miner beside the cell whose
// west wall every stroke strikes: the middle of the cave's far edge, still
// solid.
struct MiningWorld {
  orvel::world::World world;
  CaveSystem caves;
  std::string wall_id;
  orvel::protocol::ActionRequest stroke;
};

MiningWorld mining_world(std::int64_t cells, bool fast) {
  MiningWorld mining;
  orvel::world::World& world = mining.world;
  world = orvel::persistence::default_world("local");
  orvel::world::generate_terrain_chunks(world);

  const std::int64_t side = orvel::bench::square_side_for(cells);
  const GridCoord tile{static_cast<std::int32_t>(side - 1), static_cast<std::int32_t>(side / 2)};
  CaveSystem& caves = mining.caves;
  if (cells <= 1) {
    caves.open_mine(tile, CardinalSide::south, "miner", orvel::world::tile_mean_height(world, tile.x, tile.z) - 2.15f);
  } else {
    caves = square_cave(world, side);
  }
  for (const auto& cell : caves.cells) {
    if (cell.tile == tile) mining.wall_id = orvel::world::cave_wall_id(cell.cell_id, CardinalSide::west);
  }
  if (!caves.wall_is_minable(mining.wall_id)) throw std::runtime_error("the struck wall is not minable");
  world.caves = orvel::world::WorldCaves(caves);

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
          "local", {tile.x / n, tile.z / n}, {tile.x % n, tile.z % n}, CardinalSide::west, mining.wall_id}},
      orvel::protocol::JsonText::of_value(params)};
  return mining;
}

std::shared_ptr<orvel::persistence::WorldStore> open_store(const TempDir& dir) {
  auto store = orvel::persistence::WorldStore::open(dir.file("world.db"));
  if (!store) throw std::runtime_error(store.error().message);
  return std::move(*store);
}

void quiet_log() {
  // The two info lines of each stroke would fill the report.
  orvel::log::install(*orvel::log::Filter::parse("warn"), false);
}

// The character id of the command that puts the cave back as it was.
constexpr const char* kResetter = "reset-caves";

// Runs one coroutine on the benchmark's thread to its end.
template <class Body>
void run(asio::io_context& context, Body body) {
  asio::co_spawn(context, std::move(body), asio::detached);
  context.restart();
  context.run();
}

// Each iteration is one request through the running shard: the round trip,
// the stroke and the write of its rows, and the outcome dropped by the
// caller. Between iterations (untimed) a command of its own puts the cave
// back as it was, so that every stroke strikes the same fresh wall.
void BM_MiningStroke(benchmark::State& state) {
  quiet_log();
  MiningWorld mining = mining_world(state.range(0), state.range(1) != 0);
  TempDir dir;
  auto store = open_store(dir);
  if (auto saved = store->save_all(mining.world); !saved) throw std::runtime_error(saved.error().message);
  const CaveSystem& fresh = mining.caves;
  const orvel::simulation::SimulationHandle handle = orvel::simulation::start_shard(
      std::move(mining.world), std::move(store),
      [&fresh](orvel::simulation::Shard& shard, const orvel::simulation::ShardCommand& command) {
        // Records of their own, so that the stroke finds them unshared.
        const auto* reset = std::get_if<orvel::simulation::AvailableActions>(&command);
        if (reset != nullptr && reset->character_id == kResetter) shard.world().caves = orvel::world::WorldCaves(fresh);
      });
  asio::io_context context(1);
  const orvel::protocol::TargetRef kBorder{orvel::protocol::TargetRef::Border{"local", {0, 0}, {0, 0}}};
  bool refused = false;
  for (auto _ : state) {
    run(context, [&]() -> asio::awaitable<void> {
      auto outcome = co_await handle.call<simulation::RequestAction>("miner", mining.stroke);
      if (!outcome || !outcome->response.ok) refused = true;
    });
    if (refused) {
      state.SkipWithError("the stroke was refused");
      break;
    }
    state.PauseTiming();
    run(context, [&]() -> asio::awaitable<void> {
      // A border offers no action: the command reads nothing.
      auto reset = co_await handle.call<simulation::AvailableActions>(kResetter, kBorder);
      benchmark::DoNotOptimize(reset);
    });
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(mining.caves.cells.size());
}

// The stroke in the shard without the store: Shard::request_action alone
// (pre-check, the caving rule with the document's text, experience), the
// write of its rows and the reset left out of the time.
void BM_MiningStrokeInTheShard(benchmark::State& state) {
  quiet_log();
  MiningWorld mining = mining_world(state.range(0), state.range(1) != 0);
  TempDir dir;
  auto store = open_store(dir);
  if (auto saved = store->save_all(mining.world); !saved) throw std::runtime_error(saved.error().message);
  orvel::simulation::Shard shard(std::move(mining.world), std::move(store));
  const RequestAction stroke{"miner", mining.stroke};
  for (auto _ : state) {
    auto outcome = RequestAction::perform(shard, stroke);
    if (!outcome.response.ok) {
      state.SkipWithError("the stroke was refused");
      break;
    }
    state.PauseTiming();
    shard.flush_pending();
    outcome = {};
    shard.world().caves = orvel::world::WorldCaves(mining.caves);
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(mining.caves.cells.size());
}

// The strike alone, as the rule makes it: the wall found through the index
// and struck in place on the records.
void BM_MiningStrikeOnly(benchmark::State& state) {
  const MiningWorld mining = mining_world(state.range(0), true);
  const auto amount = static_cast<std::uint64_t>(state.range(1) != 0 ? 5 : 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<orvel::world::IndexedCaves> caves(std::in_place, mining.caves);
    state.ResumeTiming();
    const auto wall = caves->minable_wall(mining.wall_id);
    const auto result = caves->mine_wall(*wall, 0.0f, amount, 2.0f);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    caves.reset();
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(mining.caves.cells.size());
}

// The strike with the document's text as the world's records write it: the
// texts of the records the stroke appended or changed, and the document
// joined from every record's text.
void BM_MiningStrikeAndText(benchmark::State& state) {
  const MiningWorld mining = mining_world(state.range(0), true);
  const auto amount = static_cast<std::uint64_t>(state.range(1) != 0 ? 5 : 1);
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<orvel::world::CaveRecords> records(std::in_place, mining.caves);
    state.ResumeTiming();
    const auto wall = records->caves().minable_wall(mining.wall_id);
    const auto result = records->mine_wall(*wall, 0.0f, amount, 2.0f);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    size = records->text().text().size();
    records.reset();
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(mining.caves.cells.size());
  state.counters["bytes"] = static_cast<double>(size);
}

// The store's write of the cave document's text in a batch of its own, as
// the shard writes it after a stroke.
void BM_MiningStoreWriteOnly(benchmark::State& state) {
  MiningWorld mining = mining_world(state.range(0), true);
  TempDir dir;
  auto store = open_store(dir);
  if (auto saved = store->save_all(mining.world); !saved) throw std::runtime_error(saved.error().message);
  for (auto _ : state) {
    orvel::persistence::WriteBatch batch;
    batch.update_caves(mining.world.caves);
    if (!store->write_batch("local", batch)) state.SkipWithError("the write failed");
  }
  state.counters["cells"] = static_cast<double>(mining.caves.cells.size());
}

// Arguments: cells in the cave, and whether the stroke opens the wall (a
// fast-mining stroke of 5) or only advances it (1).
BENCHMARK(BM_MiningStroke)->ArgsProduct({{1, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MiningStrokeInTheShard)->ArgsProduct({{1, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_MiningStrikeOnly)->ArgsProduct({{1, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_MiningStrikeAndText)->ArgsProduct({{1, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_MiningStoreWriteOnly)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
