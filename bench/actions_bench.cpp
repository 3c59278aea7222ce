// What the action rules cost the shard per request on the default world: the
// list of available actions of a tile and of a corner, the duration of a
// request, and a performed request (a corner raised and lowered again, with
// its changes, experience and log lines, the store left out).
#include <benchmark/benchmark.h>

#include <string>

#include "persistence/default_world.hpp"
#include "simulation/actions/definitions.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "support/log.hpp"
#include "world/caves.hpp"
#include "world/chunk_generation.hpp"
#include "world/terrain_queries.hpp"

namespace {

using orvel::protocol::ActionRequest;
using orvel::protocol::TargetRef;
using orvel::simulation::Shard;
using orvel::simulation::AvailableActions;
using orvel::simulation::RequestAction;

// The default world with one digger at the spawn point (chunk (6, 6), local
// tile (0, 0)) holding a shovel and dirt.
Shard& default_shard() {
  static Shard shard = [] {
    // Every request is logged: the lines are formatted and then dropped.
    orvel::log::set_sink([](std::string_view) {});
    orvel::world::World world = orvel::persistence::default_world("local");
    orvel::world::generate_terrain_chunks(world);
    orvel::world::load_world_caves(world);
    orvel::protocol::CharacterState digger;
    digger.character_id = "digger";
    digger.position = orvel::world::spawn_position(world);
    digger.inventory = {{"shovel", 1}, {"dirt", 1000}};
    world.characters.emplace(digger.character_id, digger);
    return Shard(std::move(world), nullptr);
  }();
  return shard;
}

const TargetRef kTile{TargetRef::Tile{"local", {6, 6}, {0, 0}}};
const TargetRef kCorner{TargetRef::Corner{"local", {6, 6}, {1, 1}}};

void BM_AvailableActionsTile(benchmark::State& state) {
  Shard& shard = default_shard();
  const AvailableActions command{"digger", kTile};
  for (auto _ : state) benchmark::DoNotOptimize(AvailableActions::perform(shard, command));
}
BENCHMARK(BM_AvailableActionsTile);

void BM_AvailableActionsCorner(benchmark::State& state) {
  Shard& shard = default_shard();
  const AvailableActions command{"digger", kCorner};
  for (auto _ : state) benchmark::DoNotOptimize(AvailableActions::perform(shard, command));
}
BENCHMARK(BM_AvailableActionsCorner);

void BM_ActionDuration(benchmark::State& state) {
  Shard& shard = default_shard();
  const ActionRequest request{"raise_corner", kCorner, nullptr};
  const std::string digger = "digger";
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvel::simulation::actions::action_duration(shard.world(), digger, request));
  }
}
BENCHMARK(BM_ActionDuration);

// Two requests an iteration, so the terrain and the dirt come back each time.
void BM_RaiseAndLowerCorner(benchmark::State& state) {
  Shard& shard = default_shard();
  const RequestAction raise{"digger", ActionRequest{"raise_corner", kCorner, nullptr}};
  const RequestAction lower{"digger", ActionRequest{"lower_corner", kCorner, nullptr}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(RequestAction::perform(shard, raise));
    benchmark::DoNotOptimize(RequestAction::perform(shard, lower));
    shard.pending().clear();
  }
}
BENCHMARK(BM_RaiseAndLowerCorner);

}  // namespace

BENCHMARK_MAIN();
