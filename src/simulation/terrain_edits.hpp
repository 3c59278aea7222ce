// Reading and changing the terrain a tile at a time: a tile's four corner
// heights, one world corner written into every chunk that keeps a copy of it,
// the touched chunks marked for writing, and whether the tile beyond a cave
// wall lies on the terrain.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/coords.hpp"
#include "protocol/world_delta.hpp"
#include "support/numeric.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

class Shard;

// Heights in steps of a tile's corners (x, z), (x+1, z), (x, z+1), (x+1, z+1).
using TileCorners = std::array<std::int32_t, 4>;

// The corners of local tile (local_x, local_z) of chunk (chunk_x, chunk_z);
// none when the chunk is missing or the tile is not inside it.
std::optional<TileCorners> chunk_tile_corners(const world::World& world, std::int32_t chunk_x, std::int32_t chunk_z,
                                              std::int32_t local_x, std::int32_t local_z);

// The stored material of local tile (local_x, local_z) of chunk (chunk_x,
// chunk_z); null when the chunk is missing or has no such tile.
const std::string* chunk_tile_material(const world::World& world, std::int32_t chunk_x, std::int32_t chunk_z,
                                       std::int32_t local_x, std::int32_t local_z);

// The corners of world tile (x, z), read from the chunk that holds the tile.
std::optional<TileCorners> world_tile_corners(const world::World& world, std::int32_t x, std::int32_t z);

// Writes world corner (x, z) into each chunk that stores a copy, visiting the
// chunks at (x, z), (x-1, z), (x, z-1), (x-1, z-1) in that order, and appends
// one terrain_corner_height_changed per copy whose height changed.
void set_world_corner_height(world::World& world, std::int32_t x, std::int32_t z, std::int32_t height,
                             std::vector<protocol::WorldDelta>& deltas);

// Marks for writing every existing chunk named by the terrain corner and tile
// material changes of the list, each once; other changes are ignored.
void save_touched_chunks(Shard& shard, const std::vector<protocol::WorldDelta>& deltas);

// Whether the tile beyond a cave wall is a tile of a stored chunk. With a wall
// id the wall must be minable and its target tile is the tile beyond; without
// one a cell on (x, z) must have a minable wall on the side.
bool cave_wall_neighbor_tile_exists(const world::World& world, std::int32_t x, std::int32_t z,
                                    protocol::CardinalSide side, const std::optional<std::string>& wall_id);
// The same test on the world's caves as a rule already views them.
bool cave_wall_neighbor_tile_exists(const world::World& world, const world::IndexedCaves& caves, std::int32_t x,
                                    std::int32_t z, protocol::CardinalSide side,
                                    const std::optional<std::string>& wall_id);

}  // namespace orvel::simulation
