// Chunk generation: the material rule, the chunks of a generated map, and
// when generation leaves a world alone.
#include "world/chunk_generation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_worlds.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::world {
namespace {

using testing::empty_default_world;

TEST(TileMaterial, FirstMatchingRuleWins) {
  struct Case { TerrainSample centre; std::int64_t slope; const char* material; };
  // The river flag outranks beach and slope, and beach gives sand even at slope 50. Heights of 186
  // and up are rock, while 185 is not. At height 100, slope 12 is grass. At slope 13, height 91 is
  // dirt and height 90 is grass. Slope 21 is rock at any height, even when lush. With the lush
  // flag, slope 20 at height 100 and slope 15 at height 185 stay grass, where 185 without it gives
  // dirt at slope 20.
  const Case cases[] = {
      {{100, true, true, false}, 0, "dirt"},  // never generated together; the river wins
      {{300, true, false, false}, 50, "dirt"},
      {{300, false, true, true}, 50, "sand"},
      {{185, false, false, false}, 20, "dirt"},
      {{186, false, false, false}, 0, "rock"},
      {{100, false, false, false}, 12, "grass"},
      {{91, false, false, false}, 13, "dirt"},
      {{90, false, false, false}, 13, "grass"},
      {{-1000, false, false, false}, 21, "rock"},
      {{0, false, false, true}, 21, "rock"},
      {{1000, false, false, false}, 21, "rock"},
      {{100, false, false, true}, 20, "grass"},
      {{185, false, false, true}, 15, "grass"},
      {{100, false, false, false}, 4294967296, "rock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tile_material(c.centre, c.slope), c.material)
        << "height " << c.centre.height << " river " << c.centre.river << " beach " << c.centre.beach << " lush "
        << c.centre.lush << " slope " << c.slope;
  }
}

// A small map of another seed and shape: every chunk sits under its own
// coordinate with the generator's corners and materials in row-major order.
TEST(GenerateTerrainChunks, BuildsEveryChunkFromTheGenerator) {
  World world = empty_default_world();
  world.map_seed = -7;
  world.chunk_tiles_per_side = 8;
  world.chunks_x = 4;
  world.chunks_y = 3;
  // A grid of 4 × 3 chunks of 8 tiles gives 12 chunks. Each has 9 × 9 = 81 corner heights and 8 ×
  // 8 = 64 tile materials.
  generate_terrain_chunks(world, 3);
  ASSERT_EQ(world.chunks.size(), 12u);
  for (std::int32_t a = 0; a < 3; ++a) {
    for (std::int32_t b = 0; b < 4; ++b) {
      const TerrainChunk* chunk = chunk_at(world, b, a);
      ASSERT_NE(chunk, nullptr) << b << ", " << a;
      EXPECT_EQ(chunk->x, b);
      EXPECT_EQ(chunk->z, a);
      EXPECT_EQ(chunk->size, 8u);
      ASSERT_EQ(chunk->corner_heights.size(), 81u);
      ASSERT_EQ(chunk->tile_materials.size(), 64u);
      const auto height = [&](std::int32_t x, std::int32_t z) {
        return world_terrain_sample(world, static_cast<float>(x), static_cast<float>(z)).height;
      };
      // Corners are stored row by row at j + i × 9. Each height is sampled at whole world
      // coordinates, chunk origin plus offset.
      for (std::int32_t i = 0; i <= 8; ++i) {
        for (std::int32_t j = 0; j <= 8; ++j) {
          EXPECT_EQ(chunk->corner_heights[static_cast<std::size_t>(j + i * 9)], height(b * 8 + j, a * 8 + i));
        }
      }
      for (std::int32_t i = 0; i < 8; ++i) {
        for (std::int32_t j = 0; j < 8; ++j) {
          const std::int32_t x = b * 8 + j;
          const std::int32_t z = a * 8 + i;
          // Each material uses the sample at the tile's centre, and a slope made from the rises to
          // the next corner in x and in z. Those are summed as 64-bit values so the sum cannot
          // overflow.
          const TerrainSample centre = world_terrain_sample(world, static_cast<float>(x) + 0.5f, static_cast<float>(z) + 0.5f);
          const std::int64_t slope = std::abs(std::int64_t{height(x + 1, z)} - height(x, z)) +
                                     std::abs(std::int64_t{height(x, z + 1)} - height(x, z));
          EXPECT_EQ(chunk->tile_materials[static_cast<std::size_t>(j + i * 8)], tile_material(centre, slope))
              << "tile " << x << ", " << z;
        }
      }
    }
  }
}

TEST(GenerateTerrainChunks, ResultDoesNotDependOnTheThreadCount) {
  World reference = empty_default_world();
  reference.chunk_tiles_per_side = 16;
  reference.chunks_x = 5;
  reference.chunks_y = 7;
  World sequential = reference;
  generate_terrain_chunks(sequential, 1);
  ASSERT_EQ(sequential.chunks.size(), 35u);
  // Even 64 threads, more than the 35 chunks, must give the same world as one thread.
  for (const unsigned threads : {2u, 8u, 64u}) {
    World parallel = reference;
    generate_terrain_chunks(parallel, threads);
    EXPECT_EQ(parallel, sequential) << threads << " threads";
  }
}

TEST(GenerateTerrainChunks, LeavesAWorldWithAnyChunkAlone) {
  World world = empty_default_world();
  TerrainChunk lone;
  lone.x = 3;
  lone.z = 4;
  lone.size = 32;
  // Any chunk already present, even one that is empty, makes generation leave the whole world
  // untouched.
  world.chunks.emplace(ChunkCoord{3, 4}, lone);
  const World before = world;
  generate_terrain_chunks(world);
  EXPECT_EQ(world, before);
  EXPECT_TRUE(world.trees.empty());
}

TEST(GenerateTerrainChunks, EmptyOrRefusedMapsGetNothing) {
  const auto configure = [](std::uint32_t side, std::uint32_t cx, std::uint32_t cy, float tile_size) {
    World world = empty_default_world();
    world.chunk_tiles_per_side = side;
    world.chunks_x = cx;
    world.chunks_y = cy;
    world.tile_size = tile_size;
    return world;
  };
  // The refused cases are a zero chunk count in x or y, zero tiles per side, a negative tile size,
  // and a width of 65536 chunks of 65536 tiles, which is 2^32 tiles across. Each of them ends with
  // no chunks and no trees.
  for (World world : {configure(32, 0, 12, 2.0f), configure(32, 12, 0, 2.0f), configure(0, 12, 12, 2.0f),
                      configure(32, 12, 12, -2.0f), configure(65536, 65536, 1, 2.0f)}) {
    generate_terrain_chunks(world, 2);
    EXPECT_TRUE(world.chunks.empty()) << world.chunk_tiles_per_side << " " << world.chunks_x << " " << world.chunks_y;
    EXPECT_TRUE(world.trees.empty());
  }
}

}  // namespace
}  // namespace orvel::world
