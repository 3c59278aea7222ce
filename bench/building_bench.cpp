// Building costs at the size of a large settlement: a client's whole
// structures document judged and taken, and one building request on a large
// stored document (the check copies the document, the apply sends it whole),
// both as the shard runs them, without the store.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "support/log.hpp"

namespace orvel::simulation {
namespace {

using nlohmann::json;

// A flat world of packed dirt, 4 × 4 chunks of 32 tiles, 2 units a tile,
// with a builder holding a hammer at the map's centre.
world::World settlement_world(json structures) {
  world::World world;
  world.world_id = "bench";
  world.chunk_tiles_per_side = 32;
  world.chunks_x = 4;
  world.chunks_y = 4;
  world.tile_size = 2.0f;
  world.height_step = 0.25f;
  world.structures = std::move(structures);
  world.caves = world::WorldCaves(json::object());
  for (std::int32_t z = 0; z < 4; ++z) {
    for (std::int32_t x = 0; x < 4; ++x) {
      world.chunks.emplace(world::ChunkCoord{x, z},
                           world::TerrainChunk{x, z, 32, std::vector<std::int32_t>(33 * 33, 0),
                                               std::vector<std::string>(32 * 32, "packed_dirt")});
    }
  }
  protocol::CharacterState builder;
  builder.character_id = "builder";
  builder.position = {1.0f, 0.0f, 1.0f};  // on tile (64, 64)
  builder.inventory = {{"hammer", 1}};
  world.characters.emplace("builder", builder);
  return world;
}

// `count` wall scaffolds, each with a started side and a planned floor, far
// from the builder; floors listed in the opposite order of their walls.
json settlement_document(std::int64_t count) {
  json scaffolds = json::array();
  json surfaces = json::array();
  for (std::int64_t i = 0; i < count; ++i) {
    scaffolds.push_back(json::object(
        {{"tile", json::array({i, std::int64_t{-10}})},
         {"wall_designs", json::object()},
         {"wall_states",
          json::object({{"north", json::object({{"build_progress", 3}, {"build_required", 10}, {"design_id", "solid_log_wall"}})}})}}));
  }
  for (std::int64_t i = count - 1; i >= 0; --i) {
    surfaces.push_back(json::object(
        {{"kind", "floor"}, {"structure_state", json::object()}, {"tile", json::array({i, std::int64_t{-10}})}}));
  }
  return json::object({{"scaffolds", std::move(scaffolds)}, {"surface_scaffolds", std::move(surfaces)}});
}

// The request's own info line is left out: the figures are the rules'.
void quiet_log() {
  if (auto filter = log::Filter::parse("warn")) log::install(*filter, false);
}

protocol::TargetRef tile(std::int32_t local_x, std::int32_t local_z) {
  return protocol::TargetRef{protocol::TargetRef::Tile{"bench", {2, 2}, {local_x, local_z}}};
}

// sync_structures of a document as large as the world's: support and
// protection judged, the document taken and sent whole.
void BM_SyncStructures(benchmark::State& state) {
  quiet_log();
  const json document = settlement_document(state.range(0));
  Shard shard(settlement_world(document), nullptr);
  const RequestAction sync{"builder", {"sync_structures", tile(0, 0), protocol::JsonText::of_value(document)}};
  for (auto _ : state) {
    ActionOutcome outcome = RequestAction::perform(shard, sync);
    if (!outcome.response.ok) state.SkipWithError("sync refused");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_SyncStructures)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One scaffold built and taken down again (two requests) beside a large
// document: each request copies the document and sends it whole.
void BM_ScaffoldBuiltAndRemoved(benchmark::State& state) {
  quiet_log();
  Shard shard(settlement_world(settlement_document(state.range(0))), nullptr);
  const RequestAction build{"builder", {"build_scaffold", tile(0, 0), nullptr}};
  const RequestAction remove{
      "builder",
      {"remove_scaffold",
       protocol::TargetRef{protocol::TargetRef::StructurePart{"bench", "wall_scaffold:64:64", "north"}}, nullptr}};
  for (auto _ : state) {
    ActionOutcome built = RequestAction::perform(shard, build);
    ActionOutcome removed = RequestAction::perform(shard, remove);
    if (!built.response.ok || !removed.response.ok) state.SkipWithError("request refused");
    benchmark::DoNotOptimize(built);
    benchmark::DoNotOptimize(removed);
  }
}
BENCHMARK(BM_ScaffoldBuiltAndRemoved)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel::simulation

BENCHMARK_MAIN();
