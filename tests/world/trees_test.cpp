// Tree sites, forest placement and pruning, and the tree list as JSON.
#include "world/trees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "protocol/entities_codec.hpp"
#include "protocol/json_writer.hpp"
#include "test_worlds.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::world {
namespace {

using testing::empty_default_world;
using testing::generated_default_world;
using testing::uniform_world;

// Terrain made to order: one sample for every tile centre, and corners that
// rise by a fixed number of steps per tile along x and z.
struct MadeTerrain {
  // The default centre is dry ground at height 40, above the lowest height of 34 that
  // NeedsDryHighGround accepts.
  TerrainSample centre{40, false, false, false};
  // Corner height gained for each tile along x, in height steps; a negative value makes the ground
  // fall instead.
  std::int32_t rise_x = 0;
  std::int32_t rise_z = 0;

  TerrainSampler sampler() const {
    // The lambda holds a copy of the struct, so a sampler taken from a temporary such as
    // MadeTerrain{}.sampler() stays usable after that temporary is gone.
    return [made = *this](float x, float z) {
      // Coordinates with a fractional part are read as tile centres and get the full centre
      // sample; whole coordinates are read as corners.
      if (x != std::floor(x) || z != std::floor(z)) return made.centre;
      // Corners carry only a height. With rise_x 20, corner (27, 16) has height 540 and corner
      // (28, 16) has height 560: a rise of 20 steps across the tile.
      return TerrainSample{static_cast<std::int32_t>(x) * made.rise_x + static_cast<std::int32_t>(z) * made.rise_z};
    };
  }
};

// 32 × 32 tiles of grass around the centre tile (16, 16).
World small_grass_world() { return uniform_world(8, 4, 4, "grass"); }

// The comparisons are exact, so any change in the hash, the noise, or how floats are evaluated
// makes this test fail.
TEST(SeededHash, MatchesGoldenValues) {
  EXPECT_EQ(seeded_hash01(0), 0.0f);
  EXPECT_EQ(seeded_hash01(1), 0.5933175683021545f);
  EXPECT_EQ(seeded_hash01(12345), 0.833920419216156f);
  EXPECT_EQ(seeded_hash01(0xFFFFFFFFu), 0.038818951696157455f);
  EXPECT_EQ(seeded_hash01(0x80000000u), 0.9806210398674011f);
  EXPECT_EQ(tree_value_noise(12345, 3.4f, 7.9f, 0xB5DA3F91u), 0.46883928775787354f);
  EXPECT_EQ(tree_value_noise(-5, -2.25f, 0.5f, 0x6DADD5A5u), 0.4654775857925415f);
}

TEST(IsTreeSite, KeepsClearOfTheSpawnArea) {
  const World world = small_grass_world();
  const TerrainSampler terrain = MadeTerrain{}.sampler();
  struct Case { std::int32_t x, z; bool site; };
  // The spawn area is a square reaching 10 tiles from (16, 16) on each axis. (26, 26) lies 14.1
  // tiles away and is refused, while (5, 27) lies about 15.6 tiles away and is accepted, so no
  // circle of any radius fits these cases.
  for (const Case c : {Case{26, 16, false}, Case{27, 16, true}, Case{6, 16, false}, Case{5, 16, true},
                       Case{16, 26, false}, Case{16, 27, true}, Case{26, 26, false}, Case{27, 27, true},
                       Case{5, 27, true}, Case{16, 16, false}}) {
    EXPECT_EQ(is_tree_site(world, c.x, c.z, terrain), c.site) << c.x << ", " << c.z;
  }
}

TEST(IsTreeSite, NeedsDryHighGround) {
  const World world = small_grass_world();
  struct Case { TerrainSample centre; bool site; };
  // Height 33 is refused and 34 accepted. A river or beach flag refuses even at height 60. The
  // fourth flag, set at height 500, still leaves a site.
  for (const Case c : {Case{{33, false, false, false}, false}, Case{{34, false, false, false}, true},
                       Case{{500, false, false, true}, true}, Case{{60, true, false, false}, false},
                       Case{{60, false, true, false}, false}}) {
    // The corners stay flat here, so only the centre sample decides.
    const TerrainSampler terrain = MadeTerrain{c.centre}.sampler();
    EXPECT_EQ(is_tree_site(world, 27, 16, terrain), c.site)
        << "height " << c.centre.height << " river " << c.centre.river << " beach " << c.centre.beach;
  }
}

// With a tile size of 2 and steps of 0.05, a rise of k steps per tile is a
// gradient of 0.025 k: 19 steps (atan 0.4436) pass and 20 (atan 0.4636) do
// not; rising both ways, 13 steps (atan 0.4307) pass and 14 (atan 0.4596) do not.
TEST(IsTreeSite, RefusesSteepTiles) {
  const World world = small_grass_world();
  struct Case { std::int32_t rise_x, rise_z; bool site; };
  // A fall of 19 or 20 steps gives the same result as a rise of the same size, so only the size of
  // the gradient counts, not its direction.
  for (const Case c : {Case{19, 0, true}, Case{20, 0, false}, Case{0, -19, true}, Case{0, -20, false},
                       Case{13, 13, true}, Case{14, -14, false}}) {
    // Only the corners slope; the centre stays at height 40, so the slope is the only thing that
    // can refuse the tile.
    const TerrainSampler terrain = MadeTerrain{{40, false, false, false}, c.rise_x, c.rise_z}.sampler();
    EXPECT_EQ(is_tree_site(world, 27, 16, terrain), c.site) << c.rise_x << ", " << c.rise_z;
  }
}

TEST(IsTreeSite, GrowsOnlyOnStoredDirtOrGrass) {
  const TerrainSampler terrain = MadeTerrain{}.sampler();
  // Names must match exactly: a trailing space or a capital letter makes the material not count.
  for (const auto& [material, site] : {std::pair{"dirt", true}, std::pair{"grass", true}, std::pair{"packed_dirt", false},
                                       std::pair{"sand", false}, std::pair{"rock", false}, std::pair{"dirt ", false},
                                       std::pair{"Grass", false}, std::pair{"", false}}) {
    World world = small_grass_world();
    // With 8 tiles per chunk side, tile 27 falls in chunk 3 at local 3, and tile 16 falls in chunk
    // 2 at local 0.
    ASSERT_TRUE(set_tile_material(*chunk_at(world, 3, 2), 3, 0, material));  // tile (27, 16)
    EXPECT_EQ(is_tree_site(world, 27, 16, terrain), site) << '"' << material << '"';
  }

  World missing = small_grass_world();
  // A tile whose chunk is not stored is never a site.
  missing.chunks.erase(ChunkCoord{3, 2});
  EXPECT_FALSE(is_tree_site(missing, 27, 16, terrain));
  World short_list = small_grass_world();
  // Only three materials are kept. Tile (2, 0) still has a stored entry, while tile (3, 0) lies
  // past the end of the list and is refused.
  chunk_at(short_list, 0, 0)->tile_materials.resize(3);
  EXPECT_TRUE(is_tree_site(short_list, 2, 0, terrain));
  EXPECT_FALSE(is_tree_site(short_list, 3, 0, terrain));
  World no_side = small_grass_world();
  // A chunk side of zero is refused outright.
  no_side.chunk_tiles_per_side = 0;
  EXPECT_FALSE(is_tree_site(no_side, 27, 16, terrain));
}

// These are the ranges every generated tree must keep, whatever its tile.
void expect_generated_tree(const World& world, const protocol::TreeInstance& tree) {
  const std::string where = tree.tree_id;
  EXPECT_TRUE(tree.species == "spruce" || tree.species == "oak" || tree.species == "maple" || tree.species == "birch")
      << where;
  // For example, an oak on tile (17, 203) is named "oak-17-203".
  EXPECT_EQ(tree.tree_id, tree.species + "-" + std::to_string(tree.tile.x) + "-" + std::to_string(tree.tile.z));
  EXPECT_EQ(tree.state, "standing") << where;
  // Each jitter offset stays within 0.32 of a tile size from the tile centre.
  for (const float offset : tree.jitter) EXPECT_LE(std::fabs(offset), 0.32f * world.tile_size) << where;
  for (const float angle : {tree.yaw, tree.tilt_direction, tree.fall_yaw}) {
    EXPECT_GE(angle, 0.0f) << where;
    // 6.2831855f is 2π as a float, so each angle lies in a full turn.
    EXPECT_LE(angle, 6.2831855f) << where;
  }
  EXPECT_GE(tree.scale, 8.0f) << where;
  EXPECT_LE(tree.scale, 11.0f) << where;
  EXPECT_GE(tree.tilt_angle, 0.0f) << where;
  // 0.05235988 is 3 degrees in radians.
  EXPECT_LE(tree.tilt_angle, 0.05235988f) << where;
}

TEST(GenerateTrees, FewCandidatesAllBecomeTrees) {
  World world = small_grass_world();
  const TerrainSampler terrain = MadeTerrain{}.sampler();
  const std::vector<GridCoord> candidates = tree_candidates(world, terrain, 4);
  ASSERT_FALSE(candidates.empty());
  // Staying below the cap keeps the trimming step out of this test.
  ASSERT_LT(candidates.size(), kMaxPlacedTrees);
  EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end(),
                             [](GridCoord a, GridCoord b) { return a.z != b.z ? a.z < b.z : a.x < b.x; }));
  generate_trees(world, terrain, 4);
  EXPECT_EQ(world.trees.size(), candidates.size());
  std::set<GridCoord> tiles;
  for (const auto& [id, tree] : world.trees) {
    EXPECT_EQ(id, tree.tree_id);
    tiles.insert(tree.tile);
    expect_generated_tree(world, tree);
  }
  // Each candidate tile gets exactly one tree, and no tree appears on any other tile.
  EXPECT_EQ(tiles, std::set<GridCoord>(candidates.begin(), candidates.end()));
}

TEST(GenerateTrees, ManyCandidatesAreCappedAt2200) {
  World world = uniform_world(32, 12, 12, "grass");
  const TerrainSampler terrain = MadeTerrain{}.sampler();
  const std::vector<GridCoord> candidates = tree_candidates(world, terrain, 8);
  ASSERT_GT(candidates.size(), kMaxPlacedTrees);
  generate_trees(world, terrain, 8);
  EXPECT_EQ(world.trees.size(), kMaxPlacedTrees);
  // The survivors are the first in the seeded order of the tiles' own hashes,
  // ties kept in scan order.
  const auto order_key = [&world](GridCoord tile) {
    // The casts to unsigned make negative coordinates wrap and keep the multiplications defined
    // modulo 2^32.
    const std::uint32_t hash = static_cast<std::uint32_t>(world.map_seed) ^
                               (static_cast<std::uint32_t>(tile.x) * 0x165667B1u) ^
                               (static_cast<std::uint32_t>(tile.z) * 0x27D4EB2Fu);
    return seeded_hash01(hash ^ 0x895090CFu);
  };
  std::vector<GridCoord> ordered = candidates;
  // The stable sort keeps tied keys in the candidates' z-then-x order.
  std::stable_sort(ordered.begin(), ordered.end(), [&](GridCoord a, GridCoord b) { return order_key(a) < order_key(b); });
  ordered.resize(kMaxPlacedTrees);
  std::set<GridCoord> placed;
  for (const auto& [id, tree] : world.trees) placed.insert(tree.tile);
  // Only the set of tiles is compared, not the order inside world.trees.
  EXPECT_EQ(placed, std::set<GridCoord>(ordered.begin(), ordered.end()));
}

TEST(GenerateTrees, SecondRunChangesNothing) {
  World world = generated_default_world();
  // A freshly generated world must start with every tree valid; otherwise the second run would
  // have something to drop.
  EXPECT_TRUE(invalid_tree_ids(world).empty());
  generate_trees(world, 2);
  EXPECT_EQ(world.trees, generated_default_world().trees);
}

TEST(GenerateTrees, DropsTreesOffSitesAndKeepsTheRest) {
  World world = generated_default_world();
  const protocol::TreeInstance first = world.trees.begin()->second;
  const protocol::TreeInstance later = std::next(world.trees.begin(), 700)->second;
  const auto pack = [&](GridCoord tile) {
    // Trees do not grow on packed dirt, so the tree on each packed tile stops being valid.
    ASSERT_TRUE(set_tile_material(*chunk_at(world, tile.x / 32, tile.z / 32), tile.x % 32, tile.z % 32, "packed_dirt"));
  };
  pack(first.tile);
  pack(later.tile);
  protocol::TreeInstance far_away = later;
  // A leading '~' sorts after every lowercase letter, so this id comes after the generated ones,
  // which matches its last place in the expected list.
  far_away.tree_id = "~far-away";
  // These extreme coordinates lie in no stored chunk.
  far_away.tile = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  world.trees.emplace(far_away.tree_id, far_away);
  EXPECT_EQ(invalid_tree_ids(world), (std::vector<std::string>{first.tree_id, later.tree_id, far_away.tree_id}));
  // Invalid trees are removed and the packed tiles get no new tree; every other tree is kept
  // unchanged.
  generate_trees(world, 2);
  auto expected = generated_default_world().trees;
  expected.erase(first.tree_id);
  expected.erase(later.tree_id);
  EXPECT_EQ(world.trees, expected);
}

TEST(GenerateTrees, ForestIsPlantedAnewWhenNoTreeIsValid) {
  World world = generated_default_world();
  world.trees.clear();
  protocol::TreeInstance at_sea;
  // Its tile is left at the default; being the only tree and invalid, it triggers a full
  // replanting.
  at_sea.tree_id = "oak-0-0";
  at_sea.species = "oak";
  world.trees.emplace(at_sea.tree_id, at_sea);
  generate_trees(world, 3);
  // The invalid tree is gone, and the forest equals a fresh generation.
  EXPECT_EQ(world.trees, generated_default_world().trees);
}

TEST(GenerateTrees, NoChunksNoForest) {
  World world = empty_default_world();
  generate_trees(world, 2);
  EXPECT_TRUE(world.trees.empty());
}

TEST(TreesToJson, WidensFloatsAndSortsKeys) {
  protocol::TreeInstance tree;
  tree.tree_id = "oak-17-203";
  tree.species = "oak";
  tree.tile = {17, 203};
  tree.jitter = {2.1f, -0.5f};
  tree.yaw = 1.5f;
  tree.scale = 9.25f;
  tree.tilt_angle = 0.01f;
  tree.tilt_direction = std::nanf("");
  tree.state = default_tree_state();
  tree.fall_yaw = 3.0f;
  // Floats are widened to double, so 2.1f is written as 2.0999999046325684. A whole value keeps
  // ".0", NaN is written as null, and keys come out in alphabetical order.
  EXPECT_EQ(protocol::to_text(protocol::encode_value(tree)),
            R"({"fall_yaw":3.0,"jitter":[2.0999999046325684,-0.5],"scale":9.25,"species":"oak","state":"standing",)"
            R"("tile":{"x":17,"z":203},"tilt_angle":0.009999999776482582,"tilt_direction":null,"tree_id":"oak-17-203",)"
            R"("yaw":1.5})");
}

TEST(TreesToJson, ListsTreesByTileZThenX) {
  World world = empty_default_world();
  for (const auto& [id, x, z] : {std::tuple{"a", 4, 3}, std::tuple{"b", 2, 3}, std::tuple{"c", 5, 1}}) {
    protocol::TreeInstance tree;
    tree.tree_id = id;
    tree.tile = {x, z};
    world.trees.emplace(id, tree);
  }
  std::vector<std::string> order;
  for (const nlohmann::json& value : trees_to_json_sorted(world)) order.push_back(value.at("tree_id").get<std::string>());
  // The trees went in as a, b, c but come out by z, then x: c at (5, 1), b at (2, 3), a at (4, 3).
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));
}

}  // namespace
}  // namespace orvel::world
