// Tile corners, world corner writes across chunk borders, the chunks marked
// for writing after an edit, and the tile beyond a cave wall.
#include "simulation/terrain_edits.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "../world/test_worlds.hpp"
#include "persistence/world_store.hpp"
#include "simulation/shard.hpp"
#include "world/caves.hpp"

namespace orvel::simulation {
namespace {

using protocol::CardinalSide;
using protocol::ChunkCoord;
using protocol::GridCoord;
using protocol::WorldDelta;
using world::testing::uniform_world;

using CornerChange = WorldDelta::TerrainCornerHeightChanged;

// A 2 × 2 world of 32-tile chunks whose every stored corner height is its
// chunk's number times 1000 plus its index, so a read names where it came from.
world::World numbered_world() {
  // Four chunks of 32 tiles per side, so each chunk stores 33 × 33 = 1089 corners.
  world::World world = uniform_world(32, 2, 2, "grass");
  for (auto& [coord, chunk] : world.chunks) {
    for (std::size_t i = 0; i < chunk.corner_heights.size(); ++i) {
      // The base is (x + 2z) × 10000: chunk (1, 0) starts at 10000, (0, 1) at 20000 and (1, 1) at
      // 30000. Indexes stay below 1089, so no two chunks share a value.
      chunk.corner_heights[i] = static_cast<std::int32_t>((coord.x + 2 * coord.z) * 10000 + static_cast<std::int32_t>(i));
    }
  }
  return world;
}

// Reads one stored copy by local corner, with a row stride of size + 1; .at throws if the index is
// past the list.
std::int32_t stored(const world::World& world, ChunkCoord chunk, std::int32_t x, std::int32_t z) {
  const world::TerrainChunk& c = world.chunks.at(chunk);
  return c.corner_heights.at(static_cast<std::size_t>(x) + static_cast<std::size_t>(z) * (c.size + 1));
}

// The corners come as (x, z), (x + 1, z), (x, z + 1), (x + 1, z + 1). For the first tile these are
// indexes 0, 1, 33 and 34.
TEST(TileCorners, ReadTheFourCornersInOrderFromTheTilesChunk) {
  const world::World world = numbered_world();
  struct Case {
    const char* name;
    std::optional<TileCorners> chunk_read;  // chunk (cx, cz), local tile
    std::int32_t cx, cz, lx, lz;
  };
  // Chunk (1, 0)'s base value in the numbered world.
  const std::int32_t c1 = 10000;  // chunk (1, 0)
  const std::vector<Case> cases{
      {"first tile", TileCorners{0, 1, 33, 34}, 0, 0, 0, 0},
      // The right corners of tile 31 are the chunk's last column, local 32.
      {"last tile along x", TileCorners{31, 32, 64, 65}, 0, 0, 31, 0},
      {"tile 32 is not in the chunk", std::nullopt, 0, 0, 32, 0},
      {"negative local", std::nullopt, 0, 0, -1, 0},
      {"second chunk", TileCorners{c1 + 33 * 2 + 3, c1 + 33 * 2 + 4, c1 + 33 * 3 + 3, c1 + 33 * 3 + 4}, 1, 0, 3, 2},
      {"missing chunk", std::nullopt, 5, 0, 0, 0},
  };
  // Local tiles outside 0..31 have no world tile of their own in this chunk, so only the chunk
  // read is checked for them.
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_tile_corners(world, c.cx, c.cz, c.lx, c.lz), c.chunk_read) << c.name;
    // The same tile named by its world coordinates, where it has one.
    if (c.lx >= 0 && c.lx < 32 && c.lz >= 0 && c.lz < 32) {
      // World tile = chunk × 32 + local, so (1, 0) local (3, 2) is world tile (35, 2).
      EXPECT_EQ(world_tile_corners(world, c.cx * 32 + c.lx, c.cz * 32 + c.lz), c.chunk_read) << c.name;
    }
  }
}

// World tile −1 rounds down to chunk −1, not toward zero into chunk 0.
TEST(TileCorners, WorldTilesLeftOfZeroBelongToChunkMinusOne) {
  world::World world = numbered_world();
  // Chunk (-1, 0) is not stored: world tile (-1, 5) is its local (31, 5).
  EXPECT_EQ(world_tile_corners(world, -1, 5), std::nullopt);
  // The copy is a clone of chunk (0, 0) moved to x = −1 (z stays 0). Index 31 + 5 × 33 is corner
  // (31, 5), the first corner of its tile (31, 5).
  world::TerrainChunk extra = world.chunks.at(ChunkCoord{0, 0});
  extra.x = -1;
  extra.corner_heights[31 + 5 * 33] = -7;
  world.chunks[ChunkCoord{-1, 0}] = extra;
  ASSERT_TRUE(world_tile_corners(world, -1, 5).has_value());
  EXPECT_EQ((*world_tile_corners(world, -1, 5))[0], -7);
}

TEST(TileCorners, ShortStoredListsAndUnusableChunkSidesGiveNone) {
  world::World world = numbered_world();
  // Tile (5, 0) needs indexes 5, 6, 38 and 39, which still fit; tile (6, 0) needs 40, which is cut
  // off.
  world.chunks.at(ChunkCoord{0, 0}).corner_heights.resize(40);  // row 1 ends after index 39
  EXPECT_EQ(chunk_tile_corners(world, 0, 0, 6, 0), std::nullopt);
  EXPECT_TRUE(chunk_tile_corners(world, 0, 0, 5, 0).has_value());
  // With no tiles per side, no chunk can be found, and the read gives none rather than dividing by
  // zero.
  world.chunk_tiles_per_side = 0;
  EXPECT_EQ(world_tile_corners(world, 0, 0), std::nullopt);
  world.chunk_tiles_per_side = 32;
  // The extreme coordinates give none rather than wrapping onto a stored chunk.
  EXPECT_EQ(world_tile_corners(world, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()),
            std::nullopt);
}

// A corner on a border has a copy in each chunk that touches it, local 32 in one and local 0 in
// the next. These are visited from the highest chunk down: (1, 1), (0, 1), (1, 0), then (0, 0).
// Chunks off the map are skipped.
TEST(SetWorldCornerHeight, WritesEveryCopyInVisitOrderAndReportsOnlyChanges) {
  struct Case {
    const char* name;
    std::int32_t x, z;
    std::vector<CornerChange> expected;
  };
  const std::vector<Case> cases{
      {"inside a chunk: once", 5, 6, {{{0, 0}, {5, 6}, 77}}},
      {"edge between two chunks along x", 32, 10, {{{1, 0}, {0, 10}, 77}, {{0, 0}, {32, 10}, 77}}},
      {"edge between two chunks along z", 3, 32, {{{0, 1}, {3, 0}, 77}, {{0, 0}, {3, 32}, 77}}},
      {"where four chunks meet",
       32,
       32,
       {{{1, 1}, {0, 0}, 77}, {{0, 1}, {32, 0}, 77}, {{1, 0}, {0, 32}, 77}, {{0, 0}, {32, 32}, 77}}},
      {"map corner: missing chunks are skipped", 0, 0, {{{0, 0}, {0, 0}, 77}}},
      {"far map edge", 64, 64, {{{1, 1}, {32, 32}, 77}}},
      {"off the map", -5, 200, {}},
      {"extreme coordinates", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(), {}},
  };
  for (const Case& c : cases) {
    world::World world = numbered_world();
    // A delta already in the list shows that the call appends and leaves earlier entries alone.
    std::vector<WorldDelta> deltas{WorldDelta{WorldDelta::TreeRemoved{"kept"}}};
    set_world_corner_height(world, c.x, c.z, 77, deltas);
    ASSERT_EQ(deltas.size(), c.expected.size() + 1) << c.name;
    EXPECT_EQ(deltas[0], WorldDelta{WorldDelta::TreeRemoved{"kept"}}) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(deltas[i + 1], WorldDelta{c.expected[i]}) << c.name << " change " << i;
      const CornerChange& change = c.expected[i];
      // Every copy in these cases held a numbered value other than 77, so each copy is reported,
      // and each now reads 77.
      EXPECT_EQ(stored(world, change.chunk, change.corner.x, change.corner.z), 77) << c.name;
    }
    // Writing the same height again changes and reports nothing.
    const world::World before = world;
    std::vector<WorldDelta> again;
    set_world_corner_height(world, c.x, c.z, 77, again);
    EXPECT_TRUE(again.empty()) << c.name;
    EXPECT_EQ(world, before) << c.name;
  }
}

TEST(SetWorldCornerHeight, ShortCornerListsAndUnusableChunkSidesAreLeftAlone) {
  world::World world = numbered_world();
  // Only indexes 0..9 are left, so local corner (32, 0) of chunk (0, 0) is past the end; its copy
  // is skipped without an error.
  world.chunks.at(ChunkCoord{0, 0}).corner_heights.resize(10);
  std::vector<WorldDelta> deltas;
  set_world_corner_height(world, 32, 0, 77, deltas);  // (0, 0) keeps no copy at local (32, 0) any more
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0], (WorldDelta{CornerChange{{1, 0}, {0, 0}, 77}}));
  // With no tiles per side, no chunk is found for the corner and nothing is written.
  world.chunk_tiles_per_side = 0;
  deltas.clear();
  set_world_corner_height(world, 1, 1, 5, deltas);
  EXPECT_TRUE(deltas.empty());
}

// The chunks of the rows the shard would write at the end of the command.
std::vector<ChunkCoord> chunk_writes(Shard& shard) {
  std::vector<ChunkCoord> coords;
  const persistence::WriteBatch batch = shard.pending().batch(shard.world());
  for (const auto& write : batch.writes()) {
    if (const auto* chunk = std::get_if<persistence::WriteBatch::ChunkUpsert>(&write)) {
      coords.push_back(ChunkCoord{chunk->chunk.x, chunk->chunk.z});
    } else {
      ADD_FAILURE() << "a write that is not a chunk";
    }
  }
  return coords;
}

// Each touched chunk that exists is written once, in the batch's own order: (0, 1) was touched
// first yet comes after (0, 0). Inventory, skill and tree deltas mark no chunk, and chunk (9, 9)
// is not in the world.
TEST(SaveTouchedChunks, MarksEachTouchedExistingChunkOnce) {
  struct Case {
    const char* name;
    std::vector<WorldDelta> deltas;
    std::vector<ChunkCoord> written;  // in the batch's own order
  };
  const std::vector<Case> cases{
      {"no changes", {}, {}},
      {"only inventory and skills",
       {WorldDelta{WorldDelta::InventoryUpdated{"a", {}}}, WorldDelta{WorldDelta::SkillsUpdated{"a", {}}}},
       {}},
      {"many corners of one chunk",
       {WorldDelta{CornerChange{{1, 0}, {0, 1}, 1}}, WorldDelta{CornerChange{{1, 0}, {0, 2}, 1}},
        WorldDelta{CornerChange{{1, 0}, {3, 2}, 1}}},
       {{1, 0}}},
      {"corners and materials, missing chunk skipped",
       {WorldDelta{CornerChange{{0, 1}, {0, 1}, 1}}, WorldDelta{WorldDelta::TileMaterialChanged{{0, 0}, {1, 1}, "dirt"}},
        WorldDelta{WorldDelta::TileMaterialChanged{{0, 1}, {1, 1}, "dirt"}},
        WorldDelta{WorldDelta::TileMaterialChanged{{9, 9}, {1, 1}, "dirt"}}, WorldDelta{WorldDelta::TreeRemoved{"t"}}},
       {{0, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    Shard shard(numbered_world(), nullptr);
    save_touched_chunks(shard, c.deltas);
    EXPECT_EQ(chunk_writes(shard), c.written) << c.name;
    // The pending set is empty exactly when no chunk was marked.
    EXPECT_EQ(shard.pending().empty(), c.written.empty()) << c.name;
  }
}

TEST(SaveTouchedChunks, TheEditedChunksReachTheStore) {
  // The process id keeps concurrent runs from sharing a file; a file left by an earlier run is
  // removed first.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("orvel-terrain-edits-" + std::to_string(::getpid()) + ".db")).string();
  std::filesystem::remove(path);
  auto opened = persistence::WorldStore::open(path);
  ASSERT_TRUE(opened.has_value());
  std::shared_ptr<persistence::WorldStore> store = std::move(*opened);
  world::World world = numbered_world();
  world.world_id = "local";
  // The store starts with the whole world, so only the edit is still to be written.
  ASSERT_TRUE(store->save_all(world).has_value());

  Shard shard(world, store);
  std::vector<WorldDelta> deltas;
  // World corner (32, 32) is where all four chunks meet, so four chunks are touched.
  set_world_corner_height(shard.world(), 32, 32, -3, deltas);
  save_touched_chunks(shard, deltas);
  // The flush writes the marked chunks and leaves nothing pending.
  shard.flush_pending();
  EXPECT_TRUE(shard.pending().empty());

  auto loaded = store->load("local");
  ASSERT_TRUE(loaded.has_value());
  // Every chunk read back from the store equals the one in memory.
  for (const auto& [coord, chunk] : shard.world().chunks) EXPECT_EQ(loaded->world.chunks.at(coord), chunk);
  EXPECT_EQ(stored(loaded->world, {0, 0}, 32, 32), -3);
  // Both the (0, 0) and (1, 1) copies of the shared corner were saved as −3.
  EXPECT_EQ(stored(loaded->world, {1, 1}, 0, 0), -3);
  store.reset();
  std::filesystem::remove(path);
}

// A mine at tile (5, 5), dug south: its entrance cell has walls east, south and west.
world::World world_with_mine(std::uint32_t chunks) {
  // Chunks of 8 tiles per side, so tile (5, 5) lies inside chunk (0, 0).
  world::World world = uniform_world(8, chunks, chunks, "grass");
  world::CaveSystem caves;
  caves.open_mine(GridCoord{5, 5}, CardinalSide::south, std::string("miner"), 1.0f);
  world.caves = world::WorldCaves(caves);
  return world;
}

std::string wall_on(const world::World& world, CardinalSide side) {
  // Parses the world's cave document back into a cave system and returns the first wall on the
  // given side, failing the test if there is none.
  const world::CaveSystem caves = world::CaveSystem::from_json(world.caves.document(), world.tile_size);
  for (const auto& wall : caves.walls) {
    if (wall.side == side) return wall.wall_id;
  }
  ADD_FAILURE() << "no wall on that side";
  return {};
}

TEST(CaveWallNeighborTile, NeedsAMinableWallAndATileBeyondIt) {
  const world::World world = world_with_mine(2);
  // A copy of the world whose west wall of the entrance is mined until it reports opened.
  world::World opened = world;
  {
    world::CaveSystem caves = world::CaveSystem::from_json(opened.caves.document(), opened.tile_size);
    ASSERT_EQ(caves.mine_wall_by_id(wall_on(opened, CardinalSide::west), 0.0f, 1000000, opened.tile_size),
              world::MineWallResult::opened);
    opened.caves = world::WorldCaves(caves);
  }
  // A one-chunk world whose mine is moved to tile (0, 2), so east of it lies x = −1 and west lies
  // x = 1.
  world::World edge = world_with_mine(1);
  {
    // A mine at the map's east edge (tile 0): the tile east of it is x = -1.
    world::CaveSystem caves;
    caves.open_mine(GridCoord{0, 2}, CardinalSide::south, std::nullopt, 1.0f);
    edge.caves = world::WorldCaves(caves);
  }
  // The same mine, but no chunk can be found once the side is 0.
  world::World no_side = world;
  no_side.chunk_tiles_per_side = 0;

  struct Case {
    const char* name;
    const world::World* world;
    GridCoord tile;
    CardinalSide side;
    std::optional<std::string> wall_id;
    bool expected;
  };
  const std::vector<Case> cases{
      {"solid wall by id", &world, {5, 5}, CardinalSide::west, wall_on(world, CardinalSide::west), true},
      // The wall's own target tile counts, not the tile and side of the target.
      {"wall id wins over the side", &world, {0, 0}, CardinalSide::north, wall_on(world, CardinalSide::south), true},
      {"open wall by id", &opened, {5, 5}, CardinalSide::west, wall_on(world, CardinalSide::west), false},
      {"unknown wall id", &world, {5, 5}, CardinalSide::west, std::string("nope"), false},
      {"solid wall by side", &world, {5, 5}, CardinalSide::east, std::nullopt, true},
      {"no wall on the open side", &world, {5, 5}, CardinalSide::north, std::nullopt, false},
      {"no cell on the tile", &world, {6, 5}, CardinalSide::east, std::nullopt, false},
      {"open wall by side", &opened, {5, 5}, CardinalSide::west, std::nullopt, false},
      {"tile beyond is off the map", &edge, {0, 2}, CardinalSide::east, std::nullopt, false},
      {"tile beyond is on the map", &edge, {0, 2}, CardinalSide::west, std::nullopt, true},
      {"no chunk side", &no_side, {5, 5}, CardinalSide::east, std::nullopt, false},
  };
  // The call needs a cave cell on the tile, a wall still solid on the chosen side or named by id,
  // and a stored tile beyond it.
  for (const Case& c : cases) {
    EXPECT_EQ(cave_wall_neighbor_tile_exists(*c.world, c.tile.x, c.tile.z, c.side, c.wall_id), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvel::simulation
