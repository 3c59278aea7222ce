// What a joining client loads: the square of chunks around a centre whose
// caves the world snapshot carries, and the chunk a character stands in. The
// three queries themselves are the operations of LoadWorld, LoadChunks and
// LoadCaves (shard_commands.hpp), defined in world_views.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/coords.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

// An inclusive rectangle of chunk coordinates; 64-bit so that a grid edge
// plus its margin never overflows.
struct ChunkBounds {
  std::int64_t min_x = 0;
  std::int64_t min_z = 0;
  std::int64_t max_x = -1;
  std::int64_t max_z = -1;
};

// The chunk grid of a world of chunks_x × chunks_y chunks with one chunk of
// margin on every side: x from -1 to chunks_x, z from -1 to chunks_y.
ChunkBounds chunk_grid_with_margin(std::uint32_t chunks_x, std::uint32_t chunks_y) noexcept;
ChunkBounds chunk_grid_with_margin(const world::World& world) noexcept;

// The chunks (x, z) with z from centre_z - radius to centre_z + radius (outer,
// ascending) and x likewise (inner), kept to those inside `bounds` and the
// 32-bit range; the ends are exact 64-bit values, never wrapped. A negative
// radius gives no chunk. Kept to a world's grid and margin, any radius that
// covers the map gives the same list, so a huge radius costs no more than
// the map.
std::vector<protocol::ChunkCoord> chunk_square_around(std::int32_t centre_x, std::int32_t centre_z,
                                                      std::int32_t radius, const ChunkBounds& bounds);

// The chunk of the map's tile under the position, a position beyond the
// map's edge taken to the nearest tile on it: the chunk a loaded world's
// interest area is centred on. None when x or z is not finite, the map has no
// chunks along an axis or the tile size is not above 0 (a tile size that is
// not a number gives tile 0). A chunk side of 0 counts as 1.
std::optional<protocol::ChunkCoord> chunk_kept_to_map(const world::World& world, const world::WorldPosition& position);

}  // namespace orvel::simulation
