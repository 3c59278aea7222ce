// The default world as generated: its chunks and forest checked whole, and
// frozen by a digest of every height, material and tree field.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "test_worlds.hpp"
#include "world/terrain_queries.hpp"
#include "world/trees.hpp"
#include "world/world_digest.hpp"

namespace orvel::world {
namespace {

using testing::empty_default_world;
using testing::generated_default_world;

// Digest of the default world's chunks and trees; the same in the sanitizer
// and the optimised build, and in an independent model of the generator.
constexpr std::uint64_t kDefaultWorldDigest = 0x920be0c1ae9779f6ull;

// The digest covers every stored height, material and tree field, so any change to terrain
// generation or tree placement fails here as one mismatch rather than in scattered checks.
TEST(DefaultWorld, DigestIsFrozen) {
  EXPECT_EQ(terrain_and_trees_digest(generated_default_world()), kDefaultWorldDigest);
}

// The shared world is built with the default call, so equality with a thread count of 1 shows that
// splitting the work does not change the result.
TEST(DefaultWorld, SingleThreadedGenerationGivesTheSameWorld) {
  World world = empty_default_world();
  generate_terrain_chunks(world, 1);
  EXPECT_EQ(world, generated_default_world());
}

TEST(DefaultWorld, HasEveryChunkWithFullLists) {
  const World& world = generated_default_world();
  // 12 × 12 chunks give 144; a 32-tile chunk has 33 × 33 = 1089 corners and 32 × 32 = 1024 tiles.
  ASSERT_EQ(world.chunks.size(), 144u);
  for (const auto& [coord, chunk] : world.chunks) {
    EXPECT_EQ(coord, (ChunkCoord{chunk.x, chunk.z}));
    EXPECT_TRUE(chunk.x >= 0 && chunk.x < 12 && chunk.z >= 0 && chunk.z < 12) << chunk.x << ", " << chunk.z;
    EXPECT_EQ(chunk.size, 32u);
    EXPECT_EQ(chunk.corner_heights.size(), 1089u);
    EXPECT_EQ(chunk.tile_materials.size(), 1024u);
  }
}

// Every copy of every corner holds the generator's height, so the copies on
// chunk borders agree and the fallback for unstored corners matches them.
TEST(DefaultWorld, EveryStoredCornerIsTheGeneratorsHeight) {
  const World& world = generated_default_world();
  // Keyed by global corner; a corner on a chunk border is stored by up to four chunks, and the set
  // merges equal copies, so a size above 1 means the copies disagree.
  std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::int32_t>> copies;
  for (const auto& [coord, chunk] : world.chunks) {
    for (std::int32_t lz = 0; lz <= 32; ++lz) {
      for (std::int32_t lx = 0; lx <= 32; ++lx) {
        // Global corner is chunk × 32 plus the local offset; the local list is row-major with 33
        // corners per row, e.g. local (2, 1) is index 35.
        copies[{chunk.x * 32 + lx, chunk.z * 32 + lz}].insert(chunk.corner_heights[static_cast<std::size_t>(lx + lz * 33)]);
      }
    }
  }
  // 12 chunks × 32 tiles = 384 tiles, so 385 corners per axis including the far edge at 384.
  ASSERT_EQ(copies.size(), 385u * 385u);
  for (const auto& [corner, heights] : copies) {
    const auto [x, z] = corner;
    ASSERT_EQ(heights.size(), 1u) << "corner " << x << ", " << z;
    EXPECT_EQ(*heights.begin(), world_terrain_sample(world, static_cast<float>(x), static_cast<float>(z)).height)
        << "corner " << x << ", " << z;
    EXPECT_EQ(corner_height(world, x, z), *heights.begin()) << "corner " << x << ", " << z;
  }
}

TEST(DefaultWorld, MaterialAndSpeciesCounts) {
  const World& world = generated_default_world();
  std::map<std::string, int> materials;
  for (const auto& [coord, chunk] : world.chunks) {
    for (const std::string& material : chunk.tile_materials) ++materials[material];
  }
  // The four counts sum to 147456 = 144 chunks × 1024 tiles, so every tile has one of these
  // materials.
  EXPECT_EQ(materials, (std::map<std::string, int>{{"dirt", 9004}, {"grass", 106048}, {"rock", 21273}, {"sand", 11131}}));
  std::map<std::string, int> species;
  for (const auto& [id, tree] : world.trees) ++species[tree.species];
  // These sum to 2200, the full tree count.
  EXPECT_EQ(species, (std::map<std::string, int>{{"birch", 669}, {"maple", 541}, {"oak", 583}, {"spruce", 407}}));
}

TEST(DefaultWorld, Has2200TreesOnDistinctValidSites) {
  const World& world = generated_default_world();
  ASSERT_EQ(world.trees.size(), kMaxPlacedTrees);
  // There are more candidate sites than kMaxPlacedTrees, so the 2200 trees are limited by the cap,
  // not by a shortage of sites.
  EXPECT_GT(tree_candidates(world, world_generator(world), 8).size(), kMaxPlacedTrees);
  std::set<GridCoord> tiles;
  for (const auto& [id, tree] : world.trees) {
    EXPECT_EQ(id, tree.tree_id);
    // An id is species, x and z joined by dashes, e.g. "birch-100-254".
    EXPECT_EQ(id, tree.species + "-" + std::to_string(tree.tile.x) + "-" + std::to_string(tree.tile.z));
    // insert reports false for a tile already in the set, which catches two trees on one tile.
    EXPECT_TRUE(tiles.insert(tree.tile).second) << "second tree on " << id;
    EXPECT_TRUE(is_tree_site(world, tree.tile.x, tree.tile.z)) << id;
  }
}

TEST(DefaultWorld, GoldenTree) {
  // at throws if the tree is missing, which fails the test.
  const protocol::TreeInstance& tree = generated_default_world().trees.at("birch-100-254");
  EXPECT_EQ(tree.species, "birch");
  EXPECT_EQ(tree.tile, (GridCoord{100, 254}));
  // Exact float equality: any change in the random draws or their order shifts these values.
  EXPECT_EQ(tree.jitter[0], -0.3194546401500702f);
  EXPECT_EQ(tree.jitter[1], 0.6167024374008179f);
  EXPECT_EQ(tree.yaw, 3.6287245750427246f);
  EXPECT_EQ(tree.scale, 9.03321647644043f);
  EXPECT_EQ(tree.tilt_angle, 0.0501568429172039f);
  EXPECT_EQ(tree.tilt_direction, 2.3473808765411377f);
  EXPECT_EQ(tree.state, "standing");
  EXPECT_EQ(tree.fall_yaw, 2.0952532291412354f);
}

}  // namespace
}  // namespace orvel::world
