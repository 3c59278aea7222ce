// Cave system costs at the size of a well-dug world: one mining stroke as the
// shard runs it (strike the world's indexed records in place, write the
// document's text), its parts beside the document tree the records replaced,
// and linking every cell at start-up, with the list scans the index replaces.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "world/caves.hpp"
#include "world/caves_editor.hpp"
#include "world/caves_text.hpp"
#include "world/world_caves.hpp"

#include "square_cave.hpp"

namespace orvel::world {
namespace {

using nlohmann::json;

constexpr float tile_size = 2.0f;

using bench::square_legacy_document;
using bench::square_side_for;

CaveSystem unlinked_square(std::int64_t cells) {
  CaveSystem system = CaveSystem::from_json(square_legacy_document(square_side_for(cells)), tile_size);
  system.anchor_mines_to_terrain([](std::int32_t, std::int32_t) { return 10.0f; });
  return system;
}

CaveSystem linked_square(std::int64_t cells) {
  CaveSystem system = unlinked_square(cells);
  system.link_all_cells();
  return system;
}

// The outer wall of the row in the middle of the far edge: still solid after
// linking, so every stroke of amount 5 opens it into a new cell.
std::string far_edge_wall(const CaveSystem& system, std::int64_t cells) {
  const std::int64_t side = square_side_for(cells);
  const GridCoord tile{static_cast<std::int32_t>(side - 1), static_cast<std::int32_t>(side / 2)};
  for (const auto& cell : system.cells) {
    if (cell.tile == tile) return cave_wall_id(cell.cell_id, CardinalSide::west);
  }
  return {};
}

// One stroke as the shard runs it: the wall found through the index, struck
// open in place (a new cell, its walls and links), and the document's text
// written once. The records are put back between iterations (untimed).
void BM_CaveStroke(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  const std::string wall = far_edge_wall(system, state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<CaveRecords> records(std::in_place, system);
    state.ResumeTiming();
    const auto position = records->caves().minable_wall(wall);
    if (!position || records->mine_wall(*position, 0.0f, 5, tile_size) != MineWallResult::opened) {
      state.SkipWithError("the stroke did not open the wall");
    }
    benchmark::DoNotOptimize(records->text());
    state.PauseTiming();
    records.reset();
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(system.cells.size());
}
BENCHMARK(BM_CaveStroke)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(50);

// The stroke as it was before the world kept records: read the document,
// strike with list scans, build the new document and free both trees.
void BM_CaveStrokeThroughTheDocument(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  const json document = system.to_json();
  const std::string wall = far_edge_wall(system, state.range(0));
  for (auto _ : state) {
    CaveSystem read = CaveSystem::from_json(document, tile_size);
    const MineWallResult result = read.mine_wall_by_id(wall, 0.0f, 5, tile_size);
    if (result != MineWallResult::opened) state.SkipWithError("the stroke did not open the wall");
    json written = read.to_json();
    benchmark::DoNotOptimize(written);
  }
  state.counters["cells"] = static_cast<double>(system.cells.size());
}
BENCHMARK(BM_CaveStrokeThroughTheDocument)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_CaveDocumentRead(benchmark::State& state) {
  const json document = linked_square(state.range(0)).to_json();
  for (auto _ : state) {
    CaveSystem read = CaveSystem::from_json(document, tile_size);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_CaveDocumentRead)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The check the store makes before it writes a cave document and its load
// before it keeps one: the document read whole, floats finite.
void BM_CaveDocumentCheck(benchmark::State& state) {
  const json document = linked_square(state.range(0)).to_json();
  for (auto _ : state) {
    auto verdict = validate_caves_document(document);
    if (!verdict) state.SkipWithError("the document does not read whole");
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(BM_CaveDocumentCheck)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The opening strike alone on indexed records, and on the lists with scans.
void BM_CaveStrikeOnly(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  const std::string wall = far_edge_wall(system, state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<IndexedCaves> caves(std::in_place, system);
    state.ResumeTiming();
    const auto position = caves->minable_wall(wall);
    benchmark::DoNotOptimize(caves->mine_wall(*position, 0.0f, 5, tile_size));
    state.PauseTiming();
    caves.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CaveStrikeOnly)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_CaveStrikeScanning(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  const std::string wall = far_edge_wall(system, state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    CaveSystem copy = system;
    state.ResumeTiming();
    benchmark::DoNotOptimize(copy.mine_wall_by_id(wall, 0.0f, 5, tile_size));
    state.PauseTiming();
    copy = CaveSystem{};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CaveStrikeScanning)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The document's text written straight from the records, and freed.
void BM_CaveDocumentText(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    const protocol::JsonText text = caves_document_text(system, size + 4096);
    size = text.text().size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CaveDocumentText)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// What a copy of the records for each change's snapshot would cost, instead
// of sharing them until the next change.
void BM_CaveRecordsCopy(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  for (auto _ : state) {
    CaveSystem copy = system;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CaveRecordsCopy)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Start-up's index of the records.
void BM_CaveIndexBuild(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  for (auto _ : state) {
    IndexedCaves caves(system);
    benchmark::DoNotOptimize(caves);
  }
}
BENCHMARK(BM_CaveIndexBuild)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A player's view of the caves: the 3 x 3 chunks around the chunk of the
// cave's far corner (about 1,300 of its cells), cut from the records and
// written, as the broadcast does once per interest area.
void BM_CaveChunkView(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  ChunkCoordSet area;
  for (std::int32_t x = 2; x <= 4; ++x) {
    for (std::int32_t z = 2; z <= 4; ++z) area.insert({x, z});
  }
  std::size_t size = 0;
  for (auto _ : state) {
    const protocol::JsonText text = system.to_json_for_chunks(area, 32);
    size = text.text().size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CaveChunkView)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_CaveDocumentWrite(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  for (auto _ : state) {
    json written = system.to_json();
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_CaveDocumentWrite)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Only building the document: what the write costs besides freeing the tree.
void BM_CaveDocumentBuild(benchmark::State& state) {
  const CaveSystem system = linked_square(state.range(0));
  for (auto _ : state) {
    json written = system.to_json();
    benchmark::DoNotOptimize(written);
    state.PauseTiming();
    written = json();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CaveDocumentBuild)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Times one linking pass per iteration over a fresh copy of the unlinked cave.
template <class Link>
void time_linking(benchmark::State& state, Link link) {
  const CaveSystem system = unlinked_square(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    CaveSystem copy = system;
    state.ResumeTiming();
    link(copy);
    state.PauseTiming();
    benchmark::DoNotOptimize(copy);
    copy = CaveSystem{};
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(system.cells.size());
}

// Start-up links every cell once, with hash indexes kept beside the lists.
void BM_CaveLinkAllCells(benchmark::State& state) {
  time_linking(state, [](CaveSystem& system) { system.link_all_cells(); });
}
BENCHMARK(BM_CaveLinkAllCells)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same linking with every lookup a scan of the lists: what the index saves.
void BM_CaveLinkAllCellsScanning(benchmark::State& state) {
  time_linking(state, [](CaveSystem& system) {
    std::vector<std::string> ids;
    for (const auto& cell : system.cells) ids.push_back(cell.cell_id);
    detail::CaveEditor editor(system, nullptr);
    for (const auto& id : ids) editor.link_cell(id);
  });
}
BENCHMARK(BM_CaveLinkAllCellsScanning)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A stored legacy record whose chain count is absurd: start-up reads, anchors
// and links a bounded chain.
void BM_CaveLegacyEnormousChain(benchmark::State& state) {
  json record = json::object();
  record["tile"] = json::array({0, 0});
  record["front_side"] = 3;
  record["extensions"] = std::int64_t{2'147'483'647};
  json document = json::object();
  document["entrances"] = json::array({record});
  for (auto _ : state) {
    CaveSystem system = CaveSystem::from_json(document, tile_size);
    system.anchor_mines_to_terrain([](std::int32_t, std::int32_t) { return 10.0f; });
    system.link_all_cells();
    benchmark::DoNotOptimize(system);
  }
}
BENCHMARK(BM_CaveLegacyEnormousChain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel::world

BENCHMARK_MAIN();
