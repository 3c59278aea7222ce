// Generating the default world: chunks and forest together, on one thread
// and on several, and the parts that dominate it. Every parallel run is
// checked against the single-thread world's digest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "world/chunk_generation.hpp"
#include "world/terrain_queries.hpp"
#include "world/terrain_sample.hpp"
#include "world/trees.hpp"
#include "world/world_digest.hpp"

namespace {

using orvel::world::World;

World empty_default_world() {
  World world;
  world.world_id = "local";
  world.structures = orvel::world::default_structures_json();
  return world;
}

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

std::uint64_t single_thread_digest() {
  static const std::uint64_t digest = [] {
    World world = empty_default_world();
    orvel::world::generate_terrain_chunks(world, 1);
    return orvel::world::terrain_and_trees_digest(world);
  }();
  return digest;
}

void BM_GenerateDefaultWorld(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  std::uint64_t digest = 0;
  for (auto _ : state) {
    World world = empty_default_world();
    orvel::world::generate_terrain_chunks(world, threads);
    benchmark::DoNotOptimize(world.chunks.size());
    state.PauseTiming();
    digest = orvel::world::terrain_and_trees_digest(world);
    state.ResumeTiming();
  }
  if (digest != single_thread_digest()) state.SkipWithError("world differs from the single-thread world");
  state.SetLabel("digest " + hex(digest));
}
BENCHMARK(BM_GenerateDefaultWorld)
    ->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// Tree placement alone, on the default world's chunks.
void BM_GenerateTrees(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  World terrain = empty_default_world();
  orvel::world::generate_terrain_chunks(terrain, 8);
  terrain.trees.clear();
  for (auto _ : state) {
    World world = terrain;
    orvel::world::generate_trees(world, threads);
    benchmark::DoNotOptimize(world.trees.size());
  }
}
BENCHMARK(BM_GenerateTrees)
    ->ArgName("threads")->Arg(1)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// One terrain sample: the unit of all generation work.
void BM_TerrainSample(benchmark::State& state) {
  float x = 0.5f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvel::world::terrain_sample(12345, 384, 384, x, 191.5f));
    x = x < 383.0f ? x + 1.0f : 0.5f;
  }
}
BENCHMARK(BM_TerrainSample)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
