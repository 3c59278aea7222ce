// Terrain queries: which copy of a corner is read, ground heights and chunks
// under positions, the spawn point, the position repairs, tile materials,
// chunk snapshots and the structures lying in chunks.
#include "world/terrain_queries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "protocol/json_writer.hpp"
#include "test_worlds.hpp"

namespace orvel::world {
namespace {

using nlohmann::json;
using testing::generated_default_world;
using testing::uniform_world;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// World x or z of corner i in the default world (tile size 2, 384 tiles).
float corner_position(std::int32_t i) { return static_cast<float>(i) * 2.0f - 384.0f; }

// Reads the generator directly and skips stored chunks, so it gives the expected value wherever
// corner_height must fall back.
std::int32_t generator_height(const World& world, std::int32_t x, std::int32_t z) {
  return world_terrain_sample(world, static_cast<float>(x), static_cast<float>(z)).height;
}

// 33 corners per row, matching the 32-tile chunks the tests below write into.
std::size_t corner_index(std::uint32_t lx, std::uint32_t lz) { return lx + lz * 33u; }

TEST(CornerHeight, ChunkBorderIsReadFromTheChunkThatStartsThere) {
  World world = generated_default_world();
  // Global corner 32 is local 32 of chunk 0 and local 0 of chunk 1; with the copies different, 999
  // shows that chunk 1's copy is read.
  chunk_at(world, 0, 0)->corner_heights[corner_index(32, 5)] = 777;
  chunk_at(world, 1, 0)->corner_heights[corner_index(0, 5)] = 999;
  EXPECT_EQ(corner_height(world, 32, 5), 999);
  // With equal copies the answer is that shared value.
  chunk_at(world, 0, 0)->corner_heights[corner_index(32, 5)] = 555;
  chunk_at(world, 1, 0)->corner_heights[corner_index(0, 5)] = 555;
  EXPECT_EQ(corner_height(world, 32, 5), 555);
}

// Stored heights are all 0 here, so every non-zero answer came from the generator.
TEST(CornerHeight, CornersNoChunkOwnsComeFromTheGenerator) {
  // 12 × 12 chunks of 32 tiles cover corners 0 to 384, all stored as 0.
  World world = uniform_world(32, 12, 12, "grass");
  // 11 × 32 + 32 = 384 and 3 × 32 + 4 = 100, so this marks corner (384, 100), and the next line
  // marks (100, 384); no chunk starts there, so corner_height must skip these copies.
  chunk_at(world, 11, 3)->corner_heights[corner_index(32, 4)] = 4321;
  chunk_at(world, 3, 11)->corner_heights[corner_index(4, 32)] = 4321;
  struct Case { std::int32_t x, z; bool stored; };
  for (const Case c : {Case{383, 100, true}, Case{384, 100, false}, Case{100, 384, false}, Case{384, 384, false},
                       Case{-1, 5, false}, Case{5, -1, false}, Case{0, 0, true}}) {
    // Corners whose chunk starts on them read the uniform 0.
    const std::int32_t expected = c.stored ? 0 : generator_height(world, c.x, c.z);
    EXPECT_EQ(corner_height(world, c.x, c.z), expected) << c.x << ", " << c.z;
    EXPECT_NE(corner_height(world, c.x, c.z), 4321) << c.x << ", " << c.z;
  }
  // If the generator gave 0 here, stored and generated answers could not be told apart.
  ASSERT_NE(generator_height(world, 384, 100), 0);
}

TEST(CornerHeight, ShortStoredListFallsBackToTheGenerator) {
  World world = uniform_world(32, 12, 12, "grass");
  // Keeps 5 + 5 × 33 = 170 entries: local (4, 5) is index 169 and stored, (5, 5) is index 170 and
  // past the end.
  chunk_at(world, 2, 2)->corner_heights.resize(corner_index(5, 5));
  EXPECT_EQ(corner_height(world, 64 + 4, 64 + 5), 0);
  EXPECT_EQ(corner_height(world, 64 + 5, 64 + 5), generator_height(world, 69, 69));
  ASSERT_NE(generator_height(world, 69, 69), 0);

  TerrainChunk& oversized = *chunk_at(world, 3, 3);
  // Chunk (3, 3) covers tiles 96 to 127; its own size field now claims 4294967295 tiles per side.
  oversized.size = 4294967295u;
  oversized.tile_materials.resize(2);
  // A row of the claimed size is 2^32 entries long: only row 0 is stored.
  EXPECT_EQ(corner_height(world, 96 + 1, 96), 0);
  // Local (0, 1) would be index 2^32, far past the list, so the generator answers.
  EXPECT_EQ(corner_height(world, 96, 96 + 1), generator_height(world, 96, 97));
  // Tile (1, 0) is index 1 of the two kept materials; (2, 0) is index 2 and (0, 1) is index
  // 4294967295, both missing.
  EXPECT_EQ(*stored_tile_material(world, 96 + 1, 96), "grass");
  EXPECT_EQ(stored_tile_material(world, 96 + 2, 96), nullptr);
  EXPECT_EQ(stored_tile_material(world, 96, 96 + 1), nullptr);
}

TEST(CornerHeight, ExtremeCoordinatesAndChunkSidesStayDefined) {
  // Chunk sides of 0, 1, 2^31 and the uint32 maximum, paired with the int32 extremes, test the
  // index arithmetic at its limits.
  for (const std::uint32_t side : {0u, 1u, 2147483648u, 4294967295u}) {
    World world = uniform_world(1, 2, 2, "grass");
    world.chunk_tiles_per_side = side;
    for (const std::int32_t v : {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()}) {
      // Only side 1 at corner 0 lands on a stored corner of these 1-tile chunks; every other pair
      // falls back to the generator.
      const std::int32_t expected = side == 1 && v == 0 ? 0 : generator_height(world, v, v);
      EXPECT_EQ(corner_height(world, v, v), expected) << "side " << side << " at " << v;
      EXPECT_TRUE(std::isfinite(tile_mean_height(world, v, v))) << "side " << side << " at " << v;
    }
  }
}

TEST(GroundHeight, OnAGridCornerIsThatCornersHeight) {
  const World& world = generated_default_world();
  for (const auto& [x, z] : {std::pair{0, 0}, std::pair{100, 37}, std::pair{192, 192}, std::pair{383, 5}}) {
    const WorldPosition position{corner_position(x), 123.0f, corner_position(z)};
    // Ground height is the integer corner height times 0.05, e.g. 100 gives 5.0; the position's y
    // of 123 plays no part.
    EXPECT_EQ(ground_height_at(world, position), static_cast<float>(corner_height(world, x, z)) * 0.05f) << x << ", " << z;
  }
}

TEST(GroundHeight, FarEdgeIsInsideAndBeyondItIsNot) {
  const World& world = generated_default_world();
  const float z = corner_position(100);
  // corner_position(384) is 384, the far edge, which still counts as inside.
  const std::optional<float> edge = ground_height_at(world, {384.0f, 0.0f, z});
  ASSERT_TRUE(edge.has_value());
  EXPECT_NEAR(*edge, static_cast<float>(corner_height(world, 384, 100)) * 0.05f, 1e-5f);
  // Just past the edge, where the tile count no longer absorbs the step.
  EXPECT_EQ(ground_height_at(world, {384.0001f, 0.0f, z}), std::nullopt);
  // nextafter gives the largest float below -384, just past the near edge.
  EXPECT_EQ(ground_height_at(world, {std::nextafter(-384.0f, -kInf), 0.0f, z}), std::nullopt);
  EXPECT_EQ(ground_height_at(world, {0.0f, 0.0f, 384.0001f}), std::nullopt);
}

TEST(GroundHeight, TileCentreBlendsToTheMeanOfItsCorners) {
  const World& world = generated_default_world();
  for (const auto& [x, z] : {std::pair{10, 20}, std::pair{150, 90}, std::pair{301, 222}}) {
    // Adding 1, half of the tile size 2, moves from the corner to the tile's centre.
    const WorldPosition centre{corner_position(x) + 1.0f, 0.0f, corner_position(z) + 1.0f};
    EXPECT_NEAR(*ground_height_at(world, centre), tile_mean_height(world, x, z), 1e-4f) << x << ", " << z;
  }
}

TEST(GroundHeight, NoGroundWithoutAMapOrAFinitePosition) {
  World world = generated_default_world();
  for (const WorldPosition& position : {WorldPosition{kNan, 0.0f, 0.0f}, WorldPosition{0.0f, 0.0f, kInf},
                                        WorldPosition{-kInf, 0.0f, 0.0f}}) {
    EXPECT_EQ(ground_height_at(world, position), std::nullopt);
  }
  // A zero tile size leaves no map to look up.
  world.tile_size = 0.0f;
  EXPECT_EQ(ground_height_at(world, {0.0f, 0.0f, 0.0f}), std::nullopt);
  world = generated_default_world();
  // Zero chunks across also leaves no ground.
  world.chunks_x = 0;
  EXPECT_EQ(ground_height_at(world, {0.0f, 0.0f, 0.0f}), std::nullopt);
}

// The map spans -384 to 384 in 64-unit chunks (32 tiles × 2), so 0 is in chunk 6, -320 splits
// chunks 0 and 1, and the far edge 384 belongs to chunk 11; y is ignored, even when NaN.
TEST(WorldToChunk, MapsPositionsToChunks) {
  const World& world = generated_default_world();
  struct Case { WorldPosition position; std::optional<ChunkCoord> chunk; };
  const Case cases[] = {
      {{0.0f, 0.0f, 0.0f}, ChunkCoord{6, 6}},
      {{-384.0f, kNan, -384.0f}, ChunkCoord{0, 0}},
      {{384.0f, 5.0f, 384.0f}, ChunkCoord{11, 11}},
      {{383.99f, kInf, -384.0f}, ChunkCoord{11, 0}},
      {{-320.01f, 0.0f, -319.99f}, ChunkCoord{0, 1}},
      {{384.0001f, 0.0f, 0.0f}, std::nullopt},
      {{kNan, 0.0f, 0.0f}, std::nullopt},
      {{0.0f, 0.0f, -kInf}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world_to_chunk(world, c.position), c.chunk) << c.position[0] << ", " << c.position[2];
  }
}

TEST(WorldToChunk, ZeroChunkSideHasNoChunk) {
  World world = generated_default_world();
  world.chunk_tiles_per_side = 0;
  // The chunk counts stay valid, so only the zero side explains the missing chunk and tile.
  world.chunks_x = world.chunks_y = 12;
  EXPECT_EQ(world_to_chunk(world, {0.0f, 0.0f, 0.0f}), std::nullopt);
  EXPECT_EQ(stored_tile_material(world, 0, 0), nullptr);
}

TEST(SpawnPosition, IsAboveTheMiddleTile) {
  const World& world = generated_default_world();
  // Tile 192 of 384 starts at world 0, so its centre is at 1; y is the tile's mean height plus
  // 0.15.
  EXPECT_EQ(spawn_position(world), (WorldPosition{1.0f, tile_mean_height(world, 192, 192) + 0.15f, 1.0f}));

  World odd = uniform_world(5, 3, 1, "grass");  // 15 × 5 tiles: middle tile (7, 2)
  EXPECT_EQ(spawn_position(odd), (WorldPosition{0.0f, 0.15f, 0.0f}));
}

// One point inside the default map with its ground height worked out once; on_ground is the
// repaired position, 0.15 above that ground.
class PositionRepair : public ::testing::Test {
 protected:
  const World& world = generated_default_world();
  const float x = 10.3f;
  const float z = -20.7f;
  const float ground = *ground_height_at(world, {x, 0.0f, z});
  WorldPosition at(float y) const { return {x, y, z}; }
  WorldPosition on_ground() const { return {x, ground + 0.15f, z}; }
};

TEST_F(PositionRepair, RecoversOnlyPositionsThatFellThrough) {
  // 10 below ground is left alone but 10.5 below is recovered, so the fall threshold lies between
  // these depths.
  EXPECT_EQ(recover_fallen_position(world, at(-10.0f + ground)), std::nullopt);
  EXPECT_EQ(recover_fallen_position(world, at(ground)), std::nullopt);
  EXPECT_EQ(recover_fallen_position(world, at(ground - 10.5f)), on_ground());
  EXPECT_EQ(recover_fallen_position(world, at(kNan)), on_ground());
  EXPECT_EQ(recover_fallen_position(world, at(kInf)), on_ground());
  // Off the map there is no ground to recover onto.
  EXPECT_EQ(recover_fallen_position(world, {500.0f, -1000.0f, 0.0f}), std::nullopt);
}

TEST_F(PositionRepair, ClampLiftsPositionsBelowTheGround) {
  EXPECT_EQ(clamp_position_to_ground(world, at(ground + 1.0f)), at(ground + 1.0f));
  EXPECT_EQ(clamp_position_to_ground(world, at(ground + 0.15f)), at(ground + 0.15f));
  // Below ground + 0.15 the position is lifted to exactly that height, and a non-finite y is
  // treated the same way.
  EXPECT_EQ(clamp_position_to_ground(world, at(ground)), on_ground());
  EXPECT_EQ(clamp_position_to_ground(world, at(-kInf)), on_ground());
  EXPECT_EQ(clamp_position_to_ground(world, at(kNan)), on_ground());
  // Positions off the map, or with a non-finite x, go to the spawn point whatever their y.
  for (const WorldPosition& outside : {WorldPosition{500.0f, 1000.0f, 0.0f}, WorldPosition{0.0f, -1000.0f, -500.0f},
                                       WorldPosition{-500.0f, kNan, 0.0f}, WorldPosition{kNan, 0.0f, 0.0f}}) {
    EXPECT_EQ(clamp_position_to_ground(world, outside), spawn_position(world));
  }
}

// A single chunk of 4 × 4 tiles; out-of-range columns and rows, the int32 maximum among them, must
// leave the list untouched.
TEST(SetTileMaterial, ChangesOnlyTilesTheChunkHas) {
  World world = uniform_world(4, 1, 1, "dirt");
  TerrainChunk& chunk = *chunk_at(world, 0, 0);
  struct Case { std::int32_t col, row; bool set; };
  for (const Case c : {Case{4, 0, false}, Case{0, 4, false}, Case{-1, 0, false}, Case{0, -1, false},
                       Case{std::numeric_limits<std::int32_t>::max(), 0, false}, Case{3, 3, true}, Case{0, 0, true}}) {
    const std::vector<std::string> before = chunk.tile_materials;
    EXPECT_EQ(set_tile_material(chunk, c.col, c.row, "packed_dirt"), c.set) << c.col << ", " << c.row;
    if (!c.set) {
      EXPECT_EQ(chunk.tile_materials, before);
    }
  }
  // Tile (3, 3) is index 3 + 3 × 4 = 15.
  EXPECT_EQ(chunk.tile_materials[15], "packed_dirt");
  // The result reports that the tile exists, not that its material changed.
  EXPECT_TRUE(set_tile_material(chunk, 1, 0, "dirt"));  // already dirt
  // Six entries keep index 5 for (1, 1) and drop index 6 for (2, 1).
  chunk.tile_materials.resize(6);
  EXPECT_FALSE(set_tile_material(chunk, 2, 1, "sand"));
  EXPECT_TRUE(set_tile_material(chunk, 1, 1, "sand"));
  EXPECT_EQ(*stored_tile_material(world, 1, 1), "sand");
  EXPECT_EQ(stored_tile_material(world, 2, 1), nullptr);
}

// The request holds a missing chunk and a duplicate: the missing one is dropped, the duplicate
// kept, and the rest sorted by z, then x.
TEST(ChunkSnapshots, SkipMissingChunksAndSortByZThenX) {
  World world = generated_default_world();
  world.chunks.erase(ChunkCoord{5, 5});
  // Tile (40, 3) lies in chunk (1, 0) since 40 / 32 = 1, so only that snapshot gets the scaffold.
  world.structures = json::object({{"scaffolds", json::array({json::object({{"tile", json::array({40, 3})}})})},
                                   {"surface_scaffolds", json::array()}});
  const std::vector<ChunkCoord> request{{1, 0}, {0, 1}, {5, 5}, {0, 0}, {1, 0}};
  const std::vector<protocol::TerrainChunkDto> snapshots = chunk_snapshots(world, request);
  ASSERT_EQ(snapshots.size(), 4u);
  const ChunkCoord expected[] = {{0, 0}, {1, 0}, {1, 0}, {0, 1}};
  for (std::size_t i = 0; i < snapshots.size(); ++i) EXPECT_EQ(snapshots[i].coord, expected[i]) << i;
  const TerrainChunk& stored = *chunk_at(world, 1, 0);
  EXPECT_EQ(snapshots[1].size, 32u);
  EXPECT_EQ(snapshots[1].corner_heights, stored.corner_heights);
  EXPECT_EQ(snapshots[1].tile_materials, stored.tile_materials);
  EXPECT_EQ(protocol::to_text(snapshots[1].structures), R"({"scaffolds":[{"tile":[40,3]}],"surface_scaffolds":[]})");
  EXPECT_EQ(protocol::to_text(snapshots[0].structures), R"({"scaffolds":[],"surface_scaffolds":[]})");
  EXPECT_EQ(chunk_snapshot(world, {5, 5}), std::nullopt);
}

TEST(ScaffoldInChunks, UsesOnlyWholeIntegerTiles) {
  // Tile -1 counts as chunk -1 (floor division), while -33 falls in chunk -2.
  const ChunkCoordSet chunks{{1, 0}, {-1, 0}};
  const auto entry = [](json tile) { return json::object({{"tile", std::move(tile)}}); };
  struct Case { json entry; std::uint32_t side; bool inside; };
  const Case cases[] = {
      {entry(json::array({40, 3})), 32, true},
      {entry(json::array({40.0, 3})), 32, false},
      {entry(json::array({40})), 32, false},
      {entry(json::array({-1, 3})), 32, true},
      {entry(json::array({-33, 3})), 32, false},
      {entry(json::array({40, 3, "more"})), 32, true},
      {entry(json::array({4294967336ll, 3})), 32, true},  // low 32 bits are 40
      {entry(json::array({9223372036854775808ull, 3})), 32, false},
      {entry(json::array({"40", 3})), 32, false},
      {entry(json::object({{"x", 40}, {"z", 3}})), 32, false},
      {json::array({40, 3}), 32, false},
      {json::object(), 32, false},
      {entry(json::array({1, 0})), 1, true},  // sides below 2 count as 1
      {entry(json::array({1, 0})), 0, true},
      {entry(json::array({40, 3})), 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaffold_in_chunks(c.entry, chunks, c.side), c.inside) << protocol::to_text(c.entry) << " side " << c.side;
  }
}

TEST(StructuresForChunks, KeepsTheEntriesInTheChunksInOrder) {
  World world = uniform_world(32, 2, 2, "grass");
  const auto entry = [](int x, int z, const char* id) {
    return json::object({{"id", id}, {"tile", json::array({x, z})}});
  };
  // Entries a and c fall in chunk (1, 0); b is in (0, 0), d in (0, 1), the string entry is
  // skipped, and the "other" key is left out of the output.
  world.structures = json::object({{"scaffolds", json::array({entry(40, 3, "a"), entry(5, 5, "b"), entry(33, 0, "c")})},
                                   {"surface_scaffolds", json::array({entry(0, 40, "d"), json("junk")})},
                                   {"other", 1}});
  EXPECT_EQ(protocol::to_text(structures_for_chunks(world, {{1, 0}})),
            R"({"scaffolds":[{"id":"a","tile":[40,3]},{"id":"c","tile":[33,0]}],"surface_scaffolds":[]})");
  // A document that is not an object, has a non-array list, or is null yields the default empty
  // lists.
  for (const json& document : {json::array(), json::object({{"scaffolds", "x"}}), json()}) {
    world.structures = document;
    EXPECT_EQ(protocol::to_text(structures_for_chunks(world, {{0, 0}})), protocol::to_text(default_structures_json()));
  }
  EXPECT_EQ(protocol::to_text(default_structures_json()), R"({"scaffolds":[],"surface_scaffolds":[]})");
}

}  // namespace
}  // namespace orvel::world
