// The square of chunks around a centre, the world snapshot of the default
// world, the chunk and cave queries, and the bound on the snapshot's square.
#include "simulation/world_views.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../world/test_worlds.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/server_messages.hpp"
#include "simulation/entity_values.hpp"
#include "simulation/items.hpp"
#include "simulation/recipes.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "world/caves.hpp"
#include "world/trees.hpp"

namespace orvel::simulation {
namespace {

using protocol::ChunkCoord;
using protocol::GridCoord;

// The 32-bit extremes, used to put centres, radii and bounds where `c - r` or `c + r` would leave
// the int32 range.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The square listed one coordinate at a time over its whole exact extent,
// then kept to the bounds: only for radii small enough to list.
std::vector<ChunkCoord> reference_square(std::int32_t cx, std::int32_t cz, std::int32_t r, const ChunkBounds& bounds) {
  std::vector<ChunkCoord> square;
  // Both loops run in int64, so `cz - r` and `cz + r` can't overflow even for kMin or kMax. z is
  // outer and x inner, which gives rows of z then x. A negative r makes both ranges empty, so the
  // square is empty.
  for (std::int64_t z = std::int64_t{cz} - r; z <= std::int64_t{cz} + r; ++z) {
    for (std::int64_t x = std::int64_t{cx} - r; x <= std::int64_t{cx} + r; ++x) {
      // Bounds may reach past the int32 range, as in one case below, so the int32 limits are
      // checked as well as the bounds.
      if (x >= bounds.min_x && x <= bounds.max_x && z >= bounds.min_z && z <= bounds.max_z && x >= kMin && x <= kMax &&
          z >= kMin && z <= kMax) {
        // The checks above keep x and z inside int32, so this cast keeps their values.
        square.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
      }
    }
  }
  return square;
}

// Every coordinate of the inclusive rectangle x0..x1 by z0..z1, in rows of z then x. This is the
// order chunk_square_around is expected to produce. z0 > z1 or x0 > x1 gives no coordinates.
std::vector<ChunkCoord> grid(std::int32_t x0, std::int32_t x1, std::int32_t z0, std::int32_t z1) {
  std::vector<ChunkCoord> coords;
  for (std::int32_t z = z0; z <= z1; ++z) {
    for (std::int32_t x = x0; x <= x1; ++x) coords.push_back({x, z});
  }
  return coords;
}

TEST(ChunkSquare, RowsOfZThenXKeptToTheGridAndItsMargin) {
  // A 12 × 12 grid (chunks 0..11) plus one chunk of margin on each side gives -1..12.
  const ChunkBounds map = chunk_grid_with_margin(12, 12);
  EXPECT_EQ(map.min_x, -1);
  EXPECT_EQ(map.max_x, 12);
  // The whole 32-bit plane, so only the int32 range can cut the square.
  const ChunkBounds everything{kMin, kMin, kMax, kMax};
  struct Case {
    const char* name;
    std::int32_t cx, cz, r;
    ChunkBounds bounds;
    std::vector<ChunkCoord> expected;
  };
  // Worked cases: from (-5, 3) with r 4, x spans -9..-1 and z spans -1..7. The map keeps x -1
  // only, giving grid(-1, -1, -1, 7). From kMin with r kMax the square reaches kMin + kMax = -1,
  // so only the margin corner (-1, -1) lies in bounds. From x kMax with r 1, kMax + 1 is dropped.
  // r 13 from 0 already spans -13..13, which holds -1..12, so it matches r kMax.
  const std::vector<Case> cases{
      {"radius 0 is the centre alone", 3, 5, 0, map, {{3, 5}}},
      {"radius 1", 3, 5, 1, map, grid(2, 4, 4, 6)},
      {"negative radius", 3, 5, -1, map, {}},
      {"radius 2^31 - 1 covers the grid and its margin", 0, 0, kMax, map, grid(-1, 12, -1, 12)},
      {"the smallest radius that covers it gives the same", 0, 0, 13, map, grid(-1, 12, -1, 12)},
      {"off the map the margin is what is left", -5, 3, 4, map, grid(-1, -1, -1, 7)},
      {"far off the map nothing", 100, 100, 5, map, {}},
      {"a huge radius off the centre of the map", 3, 5, kMax, map, grid(-1, 12, -1, 12)},
      {"from the most negative centre only the margin corner is reached", kMin, kMin, kMax, map, {{-1, -1}}},
      {"never wrapped past the 32-bit range", kMax, 0, 1, everything, {{kMax - 1, -1}, {kMax, -1}, {kMax - 1, 0},
                                                                        {kMax, 0}, {kMax - 1, 1}, {kMax, 1}}},
      {"nor below it", 0, kMin, 0, everything, {{0, kMin}}},
      {"bounds beyond the 32-bit range", kMin, kMax, 1, ChunkBounds{kMin - 5LL, kMin - 5LL, kMax + 5LL, kMax + 5LL},
       {{kMin, kMax - 1}, {kMin + 1, kMax - 1}, {kMin, kMax}, {kMin + 1, kMax}}},
      {"empty grid keeps only its margin", 0, 0, 3, chunk_grid_with_margin(0, 0), grid(-1, 0, -1, 0)},
  };
  // Each result is compared whole, so both the order and any duplicates count.
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_square_around(c.cx, c.cz, c.r, c.bounds), c.expected) << c.name;
  }
}

TEST(ChunkSquare, InsideTheBoundsItIsTheUnboundedSquare) {
  // Centres near 0, around the 12-chunk grid's far edge, and at both ends of int32.
  const std::vector<std::int32_t> centres{0, 1, -1, 5, 11, 12, 13, kMax, kMax - 2, kMin, kMin + 1};
  const std::vector<ChunkBounds> bounds{chunk_grid_with_margin(12, 12), chunk_grid_with_margin(1, 3),
                                        ChunkBounds{kMin, kMin, kMax, kMax}, ChunkBounds{kMax - 3, -2, kMax, 2}};
  for (const ChunkBounds& b : bounds) {
    for (const std::int32_t cx : centres) {
      for (const std::int32_t cz : centres) {
        // Small radii only, so that reference_square can list every coordinate; -3 checks the
        // empty case. 11 × 11 centres × 4 bounds × 5 radii give 2420 comparisons.
        for (const std::int32_t r : {-3, 0, 1, 2, 4}) {
          EXPECT_EQ(chunk_square_around(cx, cz, r, b), reference_square(cx, cz, r, b))
              << cx << "," << cz << " r " << r << " bounds " << b.min_x << ".." << b.max_x;
        }
      }
    }
  }
}

// The default world with a mine in chunk (3, 5), one in chunk (2, 4), one in
// chunk (5, 5) (away from the edge of the square around (3, 5)) and one far off.
world::World default_world_with_caves() {
  // With 32 tiles a chunk, the tiles below fall in chunks (100/32, 170/32) = (3, 5), (70/32,
  // 140/32) = (2, 4), (5, 5) and (260/32, 260/32) = (8, 8).
  world::World world = world::testing::generated_default_world();
  world::CaveSystem caves;
  for (const GridCoord tile : {GridCoord{100, 170}, GridCoord{70, 140}, GridCoord{170, 170}, GridCoord{260, 260}}) {
    caves.open_mine(tile, protocol::CardinalSide::south, std::string("miner"), 1.0f);
  }
  // The built system replaces the generated world's caves, so these four mines are the only cells.
  world.caves = world::WorldCaves(caves);
  return world;
}

// Parses a caves document back with the given tile size and gathers each cell's tile as (x, z).
// The set drops order and duplicates, so tests compare only which tiles a document holds.
std::set<std::pair<std::int32_t, std::int32_t>> cell_tiles(const protocol::JsonText& caves, float tile_size) {
  std::set<std::pair<std::int32_t, std::int32_t>> tiles;
  for (const auto& cell : world::CaveSystem::from_json(caves.value(), tile_size).cells) {
    tiles.insert({cell.tile.x, cell.tile.z});
  }
  return tiles;
}

// World position of the centre of world tile (x, z) of the default world.
world::WorldPosition tile_centre(std::int32_t x, std::int32_t z, float y) {
  // The default world is 384 tiles of 2 units, spanning -384..384. Tile 100 centres at 100.5 × 2 -
  // 384 = -183, which is (−183 + 384) / 64 = 3.1, chunk 3. Tile 170 centres at -43, chunk 5.
  return {(static_cast<float>(x) + 0.5f) * 2.0f - 384.0f, y, (static_cast<float>(z) + 0.5f) * 2.0f - 384.0f};
}

TEST(LoadWorld, DefaultWorldSnapshot) {
  world::World world = world::testing::generated_default_world();
  // One item pile, so the snapshot's item_piles list has something to check.
  protocol::ItemPile pile;
  pile.item_pile_id = "pile-1";
  pile.items = {{"log", 2}};
  world.item_piles.emplace(pile.item_pile_id, pile);
  Shard shard(world, nullptr);

  // "nobody" is not a character in this world, so the load uses the command's centre (6, 6) and
  // radius 1.
  const protocol::WorldSnapshot snapshot = LoadWorld::perform(shard, {"nobody", {6, 6}, 1}).snapshot;
  EXPECT_EQ(snapshot.world_id, "local");
  const protocol::TerrainInfo& terrain = snapshot.terrain;
  EXPECT_EQ(terrain.version, 1u);
  EXPECT_EQ(terrain.seed, 12345);
  // 384 tiles / 32 tiles a chunk = 12 chunks on each axis.
  EXPECT_EQ(terrain.tiles_x, 384u);
  EXPECT_EQ(terrain.tiles_y, 384u);
  EXPECT_EQ(terrain.chunk_tiles_per_side, 32u);
  EXPECT_EQ(terrain.chunks_x, 12u);
  EXPECT_EQ(terrain.chunks_y, 12u);
  EXPECT_EQ(terrain.tile_size, 2.0f);
  EXPECT_EQ(terrain.height_step, 0.05f);
  EXPECT_EQ(terrain.water_level, 1.2f);

  EXPECT_EQ(snapshot.item_definitions, item_definitions_for_client());
  EXPECT_FALSE(snapshot.item_definitions.empty());
  EXPECT_EQ(snapshot.recipe_definitions, recipe_definitions_for_client());
  // The snapshot carries no terrain chunks; LoadChunks answers those.
  EXPECT_TRUE(snapshot.chunks.empty());
  EXPECT_EQ(snapshot.structures, nlohmann::json::object());
  EXPECT_EQ(snapshot.trees, world::trees_to_json_sorted(world));
  EXPECT_FALSE(snapshot.trees.empty());
  EXPECT_EQ(snapshot.item_piles, std::vector<nlohmann::json>{item_pile_value(pile)});
  // No character is created for an unknown id.
  EXPECT_TRUE(snapshot.players.empty());
  // Loading neither adds a character to the shard's world nor leaves work pending.
  EXPECT_TRUE(shard.world().characters.empty());
  EXPECT_TRUE(shard.pending().empty());

  // The snapshot's own frame begins with the world's terrain facts.
  const protocol::ServerEnvelope envelope{std::string("r1"), 0, 7, protocol::ServerMessage{snapshot}};
  std::string text;
  envelope.serialize(text);
  // Fixes the field order and the number text, such as tile_size written as 2.0.
  EXPECT_TRUE(text.starts_with(
      R"({"request_id":"r1","server_tick":0,"sequence":7,"type":"world_snapshot","payload":{"world_id":"local",)"
      R"("terrain":{"version":1,"seed":12345,"tiles_x":384,"tiles_y":384,"chunk_tiles_per_side":32,"chunks_x":12,)"
      R"("chunks_y":12,"tile_size":2.0,"height_step":0.05,"water_level":1.2},"item_definitions":[)"))
      << text.substr(0, 400);
}

TEST(LoadWorld, CavesAreCutToTheSquareAroundTheCharactersChunk) {
  const world::World world = default_world_with_caves();
  // The held document as text, for the cases that expect it passed on unchanged.
  const std::string stored_caves = world.caves.text().text();

  struct Case {
    const char* name;
    std::string character_id;
    ChunkCoord command_centre;
    std::int32_t radius;
    std::optional<std::set<std::pair<std::int32_t, std::int32_t>>> cells;  // none: the whole document as held
  };
  // ann stands in chunk (3, 5), so radius 1 covers x 2..4, z 4..6. That includes the mines in (3,
  // 5) and (2, 4) but not (5, 5), whatever centre the command names. The unknown "ghost" uses the
  // command's centre instead.
  const std::vector<Case> cases{
      {"the character's chunk, whatever the command's centre", "ann", {11, 0}, 1, {{{100, 170}, {70, 140}}}},
      {"radius 0", "ann", {0, 0}, 0, {{{100, 170}}}},
      {"an unknown character: the command's centre", "ghost", {5, 5}, 0, {{{170, 170}}}},
      {"a square wholly off the map sees no cave", "ghost", {100, 100}, 1, std::set<std::pair<std::int32_t, std::int32_t>>{}},
      {"the far end of the chunk range", "ghost", {kMax, kMin}, 0, std::set<std::pair<std::int32_t, std::int32_t>>{}},
      {"negative radius: the whole document", "ann", {0, 0}, -1, std::nullopt},
      {"most negative radius", "ann", {0, 0}, kMin, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh copy each case, since loading can change the shard's world.
    world::World with_character = world;
    protocol::CharacterState ann;
    ann.character_id = "ann";
    ann.position = tile_centre(100, 170, 1000.0f);  // in chunk (3, 5), high above the ground
    with_character.characters.emplace("ann", ann);
    Shard shard(with_character, nullptr);
    const LoadedWorld loaded =
        LoadWorld::perform(shard, {c.character_id, c.command_centre, std::bit_cast<std::uint32_t>(c.radius)});
    const protocol::WorldSnapshot& snapshot = loaded.snapshot;
    // The chunk the connection's area is centred on: the character's own.
    EXPECT_EQ(loaded.character_chunk,
              c.character_id == "ann" ? std::optional(ChunkCoord{3, 5}) : std::nullopt)
        << c.name;
    if (!c.cells) {
      EXPECT_EQ(snapshot.caves.text(), stored_caves) << c.name;
    } else {
      EXPECT_EQ(cell_tiles(snapshot.caves, 2.0f), *c.cells) << c.name;
      // A document cut to a square is written anew with version 3.
      EXPECT_EQ(snapshot.caves.value().value("version", 0), 3) << c.name;
    }
    // ann appears among the players in every case, even when "ghost" loads, so the players list
    // doesn't depend on who asks.
    ASSERT_EQ(snapshot.players.size(), 1u) << c.name;
    EXPECT_EQ(snapshot.players[0], character_value(ann)) << c.name;
    // ann, high above the ground, is left alone: no character is added and nothing is pending.
    EXPECT_EQ(shard.world().characters.size(), 1u) << c.name;
    EXPECT_TRUE(shard.pending().empty()) << c.name;
  }
}

TEST(LoadWorld, AHugeRadiusGivesTheSnapshotOfTheRadiusThatCoversTheMap) {
  world::World world = default_world_with_caves();
  // A cell just outside the map, in the margin, and one beyond it.
  world::CaveSystem caves = world.caves.records()->system();
  caves.open_mine(GridCoord{-20, 10}, protocol::CardinalSide::south, std::nullopt, 1.0f);
  caves.open_mine(GridCoord{-100, 10}, protocol::CardinalSide::south, std::nullopt, 1.0f);
  world.caves = world::WorldCaves(caves);
  Shard shard(world, nullptr);
  // From (3, 5), radius 13 spans x -10..16 and z -8..18, which holds the map and its margin. So
  // kMax must give the same snapshot.
  const protocol::WorldSnapshot huge = LoadWorld::perform(shard, {"nobody", {3, 5}, kMax}).snapshot;
  const protocol::WorldSnapshot covering = LoadWorld::perform(shard, {"nobody", {3, 5}, 13}).snapshot;
  EXPECT_EQ(huge, covering);
  const auto tiles = cell_tiles(huge.caves, world.tile_size);
  EXPECT_TRUE(tiles.contains({-20, 10}));
  EXPECT_FALSE(tiles.contains({-100, 10}));
  // The four original mines, including (260, 260) in chunk (8, 8), plus the margin cell.
  EXPECT_EQ(tiles.size(), 5u);
}

TEST(LoadWorld, TheCharacterIsCorrectedBeforeItsChunkIsTaken) {
  world::World world = default_world_with_caves();
  protocol::CharacterState lost;
  lost.character_id = "lost";
  lost.position = {1.0e6f, 0.0f, 1.0e6f};  // off the map: moved to the spawn point, chunk (6, 6)
  world.characters.emplace("lost", lost);
  Shard shard(world, nullptr);
  // The command asks for (3, 5) with radius 0. The answer must use the corrected position's chunk,
  // not the centre or the stored one.
  const LoadedWorld loaded = LoadWorld::perform(shard, {"lost", {3, 5}, 0});
  const protocol::WorldSnapshot& snapshot = loaded.snapshot;
  const protocol::CharacterState& corrected = shard.world().characters.at("lost");
  EXPECT_EQ(loaded.character_chunk, (ChunkCoord{6, 6}));
  EXPECT_EQ(corrected.position, world::spawn_position(shard.world()));
  ASSERT_EQ(snapshot.players.size(), 1u);
  EXPECT_EQ(snapshot.players[0], character_value(corrected));
  // Chunk (6, 6) holds no cell, so the square found none of the mines.
  EXPECT_TRUE(cell_tiles(snapshot.caves, 2.0f).empty());
  // The correction leaves work pending on the shard, unlike the loads of characters already in
  // place.
  EXPECT_FALSE(shard.pending().empty());
}

// The chunk of a position on a map of 3 × 2 chunks of 32 tiles of 2 units:
// x from -96 to 96, z from -64 to 64.
TEST(LoadWorld, TheCharactersChunkIsKeptToTheMap) {
  world::World world;
  world.chunk_tiles_per_side = 32;
  world.chunks_x = 3;
  world.chunks_y = 2;
  world.tile_size = 2.0f;
  // Positions that are not finite give no chunk at all rather than a clamped one.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  using Chunk = std::optional<ChunkCoord>;
  struct Case {
    const char* name;
    world::WorldPosition position;
    Chunk chunk;
  };
  const std::vector<Case> cases{
      {"the near corner", {-96.0f, 0.0f, -64.0f}, ChunkCoord{0, 0}},
      {"the far corner, just inside", {95.9f, 3.0f, 63.9f}, ChunkCoord{2, 1}},
      {"far beyond: the nearest border chunk", {1e30f, 0.0f, -1e30f}, ChunkCoord{2, 0}},
      {"the centre", {0.0f, 0.0f, 1.0f}, ChunkCoord{1, 1}},
      {"the height is not looked at", {0.0f, kNaN, 1.0f}, ChunkCoord{1, 1}},
      {"x not finite", {kInf, 0.0f, 0.0f}, std::nullopt},
      {"z not a number", {0.0f, 0.0f, kNaN}, std::nullopt},
  };
  // Worked: (95.9 + 96) / 64 = 2.998 gives x chunk 2, and (63.9 + 64) / 64 = 1.998 gives z chunk
  // 1. ±1e30 clamps to the last and first chunk.
  for (const Case& c : cases) EXPECT_EQ(chunk_kept_to_map(world, c.position), c.chunk) << c.name;

  // A map without chunks along an axis or with a tile size of 0 or less has
  // no chunk under anything; a tile size that is not a number gives the
  // chunk of tile 0; a chunk side of 0 counts as one tile a chunk.
  const world::WorldPosition far_corner{95.9f, 3.0f, 63.9f};
  const struct {
    const char* name;
    void (*change)(world::World&);
    Chunk chunk;
  } maps[] = {
      {"no chunks along x", [](world::World& w) { w.chunks_x = 0; }, std::nullopt},
      {"no chunks along z", [](world::World& w) { w.chunks_y = 0; }, std::nullopt},
      {"a negative tile size", [](world::World& w) { w.tile_size = -2.0f; }, std::nullopt},
      {"a tile size of 0", [](world::World& w) { w.tile_size = 0.0f; }, std::nullopt},
      {"a tile size that is not a number", [](world::World& w) { w.tile_size = kNaN; }, ChunkCoord{0, 0}},
      {"a chunk side of 0", [](world::World& w) { w.chunk_tiles_per_side = 0; }, ChunkCoord{2, 1}},
  };
  for (const auto& m : maps) {
    // Each change goes to a copy, so the changes don't build on one another.
    world::World odd = world;
    m.change(odd);
    EXPECT_EQ(chunk_kept_to_map(odd, far_corner), m.chunk) << m.name;
  }
}

TEST(LoadChunks, SortedByZThenXMissingSkippedRepeatsKept) {
  // The generated default world, whose chunks are 32 tiles a side.
  Shard shard(world::testing::generated_default_world(), nullptr);
  struct Case {
    const char* name;
    std::vector<ChunkCoord> request;
    std::vector<ChunkCoord> answered;
  };
  // Worked: (1,0), (0,1), (0,0) come back as (0,0), (1,0), (0,1), and the missing (99, 99) is
  // dropped. A repeated (2, 2) is answered twice.
  const std::vector<Case> cases{
      {"order", {{1, 0}, {0, 1}, {0, 0}, {99, 99}}, {{0, 0}, {1, 0}, {0, 1}}},
      {"repeats", {{2, 2}, {1, 0}, {2, 2}}, {{1, 0}, {2, 2}, {2, 2}}},
      {"nothing", {}, {}},
      {"only missing", {{-1, 0}, {kMin, kMax}}, {}},
  };
  for (const Case& c : cases) {
    // The command's world id is not echoed; the answer always names the shard's world, "local".
    const protocol::TerrainChunksSnapshot answer = LoadChunks::perform(shard, {"another world", c.request});
    EXPECT_EQ(answer.world_id, "local") << c.name;
    std::vector<ChunkCoord> coords;
    for (const auto& chunk : answer.chunks) {
      coords.push_back(chunk.coord);
      // at() would throw for a coordinate the world lacks, so every answered chunk must exist
      // there.
      const world::TerrainChunk& stored = shard.world().chunks.at(chunk.coord);
      EXPECT_EQ(chunk.corner_heights, stored.corner_heights) << c.name;
      EXPECT_EQ(chunk.tile_materials, stored.tile_materials) << c.name;
      EXPECT_EQ(chunk.size, 32u) << c.name;
    }
    EXPECT_EQ(coords, c.answered) << c.name;
  }
}

TEST(LoadCaves, EmptyListGivesTheStoredDocumentAsHeld) {
  world::World world = world::testing::uniform_world(8, 2, 2, "grass");
  // An older or unreadable document is passed on exactly as it is held.
  const nlohmann::json held = world::testing::doc(R"({"version":1,"tunnels":[{"x":1}],"extra":"kept"})");
  world.caves = world::WorldCaves(held);
  Shard shard(world, nullptr);
  // An empty chunk list returns the held document's exact text.
  EXPECT_EQ(LoadCaves::perform(shard, {{}}).text(), protocol::to_text(held));

  world::CaveSystem caves;
  caves.open_mine(GridCoord{1, 1}, protocol::CardinalSide::south, std::nullopt, 0.0f);
  caves.open_mine(GridCoord{12, 12}, protocol::CardinalSide::south, std::nullopt, 0.0f);
  // A new cave system with cells at tiles (1, 1) and (12, 12) replaces the held document.
  shard.world().caves = world::WorldCaves(caves);
  EXPECT_EQ(LoadCaves::perform(shard, {{}}).text(), protocol::to_text(caves.to_json()));
  EXPECT_TRUE(LoadCaves::perform(shard, {{}}).same_text(shard.world().caves.text()));
  // The chunk (0, 0) listed twice yields tile (1, 1) once; the cell at (12, 12) lies outside it.
  const protocol::JsonText cut = LoadCaves::perform(shard, {{{0, 0}, {0, 0}}});
  EXPECT_EQ(cell_tiles(cut, shard.world().tile_size), (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 1}}));
}

}  // namespace
}  // namespace orvel::simulation
