// The terrain generator: an island of lowlands, ridges and three massifs with
// a central lake, two rivers, terraces and beaches, as a pure function of the
// map seed, the map's size in tiles and a point of the tile grid.
#pragma once

#include <cstdint>

namespace orvel::world {

struct TerrainSample {
  std::int32_t height = 0;  // in height steps
  bool river = false;       // river bed
  bool beach = false;       // shaped by the beach step
  bool lush = false;        // near the lake or on a terrace
  friend bool operator==(const TerrainSample&, const TerrainSample&) = default;
};

// Hash of a lattice point to 0..1.
float lattice_value(std::int32_t seed, std::int32_t ix, std::int32_t iz) noexcept;

// Smoothly blended lattice values, 0..1.
float value_noise(std::int32_t seed, float x, float z) noexcept;

// Octaves of value noise at doubling frequency and halving amplitude, scaled
// to -1..1. Needs at least one octave (none gives NaN).
float fbm_value_noise(std::int32_t seed, float x, float z, std::uint32_t octaves) noexcept;

// The ground at tile-grid point (x, z): a corner is sampled at its integer
// coordinates, a tile at its centre (x + 0.5, z + 0.5). Points off the map
// are open sea.
TerrainSample terrain_sample(std::int32_t map_seed, std::uint32_t tiles_x, std::uint32_t tiles_y, float x,
                             float z) noexcept;

}  // namespace orvel::world
