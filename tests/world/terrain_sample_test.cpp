// The terrain generator: golden samples, the noise identities and the sea
// around the island.
#include "world/terrain_sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel::world {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct SampleCase {
  std::int32_t seed;
  std::uint32_t tiles_x;
  std::uint32_t tiles_y;
  float x;
  float z;
  TerrainSample expected;
};

// Values from an independent single-precision model of the generator, one
// case per kind of ground (sea, beach, lake shore, river, terraces, peaks)
// on a map that is not square, plus points off the map.
TEST(TerrainSample, MatchesGoldenSamples) {
  const SampleCase cases[] = {
      {-7, 256, 128, 0.5f, 0.5f, {-38, false, false, false}},
      {-7, 256, 128, 96.5f, 12.5f, {2, false, true, false}},
      {-7, 256, 128, 108.5f, 12.5f, {12, false, true, true}},
      {-7, 256, 128, 124.5f, 12.5f, {8, false, false, false}},
      {-7, 256, 128, 144.5f, 12.5f, {-1, false, true, false}},
      {-7, 256, 128, 116.5f, 16.5f, {42, false, false, true}},
      {-7, 256, 128, 124.5f, 16.5f, {18, true, false, true}},
      {-7, 256, 128, 132.5f, 16.5f, {18, true, false, false}},
      {-7, 256, 128, 176.5f, 28.5f, {155, false, false, false}},
      {-7, 256, 128, 196.5f, 44.5f, {278, true, false, false}},
      {-7, 256, 128, 84.5f, 48.5f, {196, false, false, true}},
      {12345, 384, 384, 100.0f, 200.0f, {22, true, false, true}},
      {12345, 384, 384, 192.5f, 192.5f, {51, false, false, true}},
      {12345, 384, 384, 164.5f, 32.5f, {-7, false, true, false}},
      {12345, 384, 384, 220.5f, 64.5f, {164, false, false, true}},
      {12345, 384, 384, -1.0f, 5.0f, {-40, false, false, false}},
      {12345, 384, 384, -40.25f, 600.75f, {-46, false, false, false}},
      {0, 1, 1, 0.0f, 0.0f, {35, false, false, true}},
      {2147483647, 4000, 100, 3999.5f, 50.5f, {-45, false, false, false}},
      {-2147483647 - 1, 384, 384, 1e7f, -1e7f, {-43, false, false, false}},
  };
  for (const SampleCase& c : cases) {
    const TerrainSample sample = terrain_sample(c.seed, c.tiles_x, c.tiles_y, c.x, c.z);
    EXPECT_EQ(sample, c.expected) << "seed " << c.seed << " map " << c.tiles_x << "x" << c.tiles_y << " at (" << c.x
                                  << ", " << c.z << "): got " << sample.height << " " << sample.river << sample.beach
                                  << sample.lush;
    EXPECT_EQ(terrain_sample(c.seed, c.tiles_x, c.tiles_y, c.x, c.z), sample) << "not repeatable";
  }
}

TEST(TerrainSample, MatchesGoldenNoise) {
  EXPECT_EQ(lattice_value(0, 0, 0), 0.0f);
  EXPECT_EQ(lattice_value(12345, 1, 2), 0.9664230346679688f);
  EXPECT_EQ(lattice_value(-1, -5, 7), 0.8360272645950317f);
  EXPECT_EQ(lattice_value(7, 2147483647, -2147483647 - 1), 0.8706333637237549f);
  EXPECT_EQ(value_noise(12345, 0.25f, 0.75f), 0.6461765766143799f);
  EXPECT_EQ(value_noise(12345, -3.5f, 10.125f), 0.5229203104972839f);
  EXPECT_EQ(value_noise(-9, 1e9f, -1e9f), 0.187099888920784f);
  EXPECT_EQ(fbm_value_noise(12345, 0.25f, 0.75f, 5), 0.1999143362045288f);
  EXPECT_EQ(fbm_value_noise(12345, -3.5f, 10.125f, 3), 0.05313098430633545f);
}

TEST(TerrainSample, OneOctaveIsRescaledValueNoise) {
  const float points[][2] = {{0.0f, 0.0f}, {0.25f, 0.75f}, {-3.5f, 10.125f}, {1e6f, -2.75f}, {383.9f, 0.1f}};
  for (const auto& p : points) {
    const float noise = value_noise(12345, p[0], p[1]);
    EXPECT_EQ(fbm_value_noise(12345, p[0], p[1], 1), 2.0f * noise - 1.0f) << p[0] << ", " << p[1];
  }
}

TEST(TerrainSample, ValueNoiseAtLatticePointsIsTheLatticeValue) {
  const std::int32_t points[][2] = {{0, 0}, {1, 2}, {-5, 7}, {-1, -1}, {4096, -77}};
  for (const auto& p : points) {
    EXPECT_EQ(value_noise(99, static_cast<float>(p[0]), static_cast<float>(p[1])), lattice_value(99, p[0], p[1]))
        << p[0] << ", " << p[1];
  }
  // Far beyond the 32-bit range the index saturates and its neighbour wraps.
  EXPECT_EQ(value_noise(99, 3e9f, -3e9f), lattice_value(99, 2147483647, -2147483647 - 1));
}

// The sea floor where the island mask is 0: a quarter of the noise base,
// sunk by the full falloff.
std::int32_t sea_floor(std::int32_t seed, float x, float z) {
  const float broad = fbm_value_noise(seed, x * 0.01f, 0.01f * z, 5);
  const float medium = fbm_value_noise(seed, x * 0.03f + 41.0f, 0.03f * z - 19.0f, 4);
  const float fine = fbm_value_noise(seed, x * 0.095f - 11.0f, 0.095f * z + 27.0f, 3);
  const float base = ((broad * 38.0f + medium * 24.0f) + fine * 8.0f) + 42.0f;
  return static_cast<std::int32_t>(std::round(0.26f * base - 52.0f));
}

// Every corner on the map's border lies in open sea: the island mask is 0
// there, so the height is the plain sea floor and no flag is set.
TEST(TerrainSample, MapBorderIsOpenSea) {
  constexpr std::uint32_t side = 384;
  for (std::uint32_t i = 0; i <= side; ++i) {
    const float t = static_cast<float>(i);
    const float border[][2] = {{t, 0.0f}, {t, 384.0f}, {0.0f, t}, {384.0f, t}};
    for (const auto& p : border) {
      const TerrainSample sample = terrain_sample(12345, side, side, p[0], p[1]);
      EXPECT_EQ(sample.height, sea_floor(12345, p[0], p[1])) << p[0] << ", " << p[1];
      EXPECT_GE(sample.height, -59) << p[0] << ", " << p[1];
      EXPECT_LE(sample.height, -23) << p[0] << ", " << p[1];
      EXPECT_FALSE(sample.river || sample.beach || sample.lush) << p[0] << ", " << p[1];
    }
  }
}

TEST(TerrainSample, NonFinitePointsGiveFlatGroundWithoutFlags) {
  const float points[][2] = {{kNan, 5.0f}, {5.0f, kNan}, {kInf, 0.0f}, {0.0f, -kInf}};
  for (const auto& p : points) {
    EXPECT_EQ(terrain_sample(12345, 384, 384, p[0], p[1]), TerrainSample{}) << p[0] << ", " << p[1];
  }
}

}  // namespace
}  // namespace orvel::world
