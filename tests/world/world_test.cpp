// The dimension check of a world record and its derived tile counts.
#include "world/world.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvel::world {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Aggregate order is side, chunks_x, chunks_y, tile_size, height_step, so a brace list that stops
// early keeps the defaults below for the later fields.
struct Dimensions {
  std::uint32_t side = 32;
  std::uint32_t chunks_x = 12;
  std::uint32_t chunks_y = 12;
  float tile_size = 2.0f;
  float height_step = 0.05f;
};

// Only the five dimension fields are set; every other World field keeps its default, so each case
// exercises the dimensions alone.
World with(const Dimensions& d) {
  World world;
  world.chunk_tiles_per_side = d.side;
  world.chunks_x = d.chunks_x;
  world.chunks_y = d.chunks_y;
  world.tile_size = d.tile_size;
  world.height_step = d.height_step;
  return world;
}

TEST(ValidateWorldDimensions, AcceptsUsableMaps) {
  // Zero chunk counts pass, and 65536 times 32767 is 2147418112, still under 2147483647;
  // 2147483647 times 1 hits that bound exactly and is accepted.
  for (const Dimensions& d : {Dimensions{}, Dimensions{1, 1, 1, 0.001f, 1e-6f}, Dimensions{32, 0, 0},
                              Dimensions{65536, 32767, 1}, Dimensions{2147483647, 1, 1}}) {
    EXPECT_TRUE(validate_world_dimensions(with(d)).has_value()) << d.side << " " << d.chunks_x << " " << d.chunks_y;
  }
}

TEST(ValidateWorldDimensions, RefusesWithTheFieldAndItsValue) {
  struct Case { Dimensions dimensions; const char* error; };
  // The 32 times 4294967295 case expects 137438953440 in full, so the product must be formed wider
  // than 32 bits before it is compared; 65536 times 32768 is 2^31, one past the bound.
  const Case cases[] = {
      {{0, 12, 12}, "chunk_tiles_per_side must be at least 1, got 0"},
      {{65536, 32768, 1},
       "chunk_tiles_per_side 65536 times chunks_x 32768 is 2147483648 tiles, more than the map can address (2147483647)"},
      {{4294967295u, 1, 2},
       "chunk_tiles_per_side 4294967295 times chunks_x 1 is 4294967295 tiles, more than the map can address (2147483647)"},
      {{32, 12, 4294967295u},
       "chunk_tiles_per_side 32 times chunks_y 4294967295 is 137438953440 tiles, more than the map can address "
       "(2147483647)"},
      {{32, 12, 12, 0.0f}, "tile_size must be a finite number above 0, got 0.0"},
      {{32, 12, 12, -2.0f}, "tile_size must be a finite number above 0, got -2.0"},
      {{32, 12, 12, kNan}, "tile_size must be a finite number above 0, got nan"},
      {{32, 12, 12, kInf}, "tile_size must be a finite number above 0, got inf"},
      {{32, 12, 12, 2.0f, -kInf}, "height_step must be a finite number above 0, got -inf"},
      {{32, 12, 12, 2.0f, 0.0f}, "height_step must be a finite number above 0, got 0.0"},
  };
  for (const Case& c : cases) {
    const auto result = validate_world_dimensions(with(c.dimensions));
    // ASSERT stops the case before error() is read from a result that holds a value.
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(TileCounts, AreChunkSideTimesChunkCount) {
  // 32 times 12 is 384 and 32 times 5 is 160.
  const World world = with({32, 12, 5});
  EXPECT_EQ(tiles_x(world), 384u);
  EXPECT_EQ(tiles_y(world), 160u);
  // 65536 times 65537 is 4295032832, which modulo 2^32 leaves 65536.
  EXPECT_EQ(tiles_x(with({65536, 65537, 1})), 65536u);  // wraps: such a world is refused
}

}  // namespace
}  // namespace orvel::world
