// Filling a new world with terrain chunks from the generator, followed by its
// forest.
#pragma once

#include <cstdint>
#include <string_view>

#include "world/terrain_sample.hpp"
#include "world/world.hpp"

namespace orvel::world {

// The ground material of a tile from the sample at its centre and its slope
// (the height steps from its first corner to the next corner along x, plus
// those to the next corner along z): "dirt", "sand", "rock" or "grass".
std::string_view tile_material(const TerrainSample& centre, std::int64_t slope) noexcept;

// On a world without chunks: builds every chunk of the map with its corner
// heights and tile materials, then places the forest (generate_trees). A
// world that already has a chunk, or whose dimensions are refused by
// validate_world_dimensions, is left unchanged. Chunks are built on up to
// `threads` threads; the world comes out the same for any count.
void generate_terrain_chunks(World& world, unsigned threads);
void generate_terrain_chunks(World& world);

}  // namespace orvel::world
