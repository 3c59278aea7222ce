// Terrain edits. Coordinates come from clients and chunks from stored rows,
// so chunk and local coordinates are taken in 64 bits and every corner and
// material index is checked against the chunk's stored list.
#include "simulation/terrain_edits.hpp"

#include <limits>
#include <variant>

#include "simulation/shard.hpp"
#include "world/caves.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation {

namespace {

// The chunk side as a divisor; 0 for a world without a usable one.
std::int64_t chunk_divisor(const world::World& world) noexcept {
  const std::uint32_t n = world.chunk_tiles_per_side;
  return n >= 1 && n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ? std::int64_t{n} : 0;
}

bool fits_i32(std::int64_t value) noexcept {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// A world tile or corner split into its chunk and its place inside it.
struct ChunkPlace {
  protocol::ChunkCoord chunk;
  std::int64_t local_x = 0;
  std::int64_t local_z = 0;
};

// None when the chunk coordinate does not fit 32 bits (no chunk can be there).
std::optional<ChunkPlace> place_in_chunk(std::int64_t x, std::int64_t z, std::int64_t chunk_x, std::int64_t chunk_z,
                                         std::int64_t n) noexcept {
  if (!fits_i32(chunk_x) || !fits_i32(chunk_z)) return std::nullopt;
  return ChunkPlace{{static_cast<std::int32_t>(chunk_x), static_cast<std::int32_t>(chunk_z)}, x - n * chunk_x,
                    z - n * chunk_z};
}

// Index of local corner (x, z) in the chunk's heights, or none.
std::optional<std::size_t> corner_index(const world::TerrainChunk& chunk, std::int64_t x, std::int64_t z) noexcept {
  const std::int64_t size = chunk.size;
  if (x < 0 || z < 0 || x > size || z > size) return std::nullopt;
  // x, z ≤ size < 2^32, so the index stays below 2^64.
  const std::uint64_t index =
      static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(z) * (static_cast<std::uint64_t>(size) + 1);
  if (index >= chunk.corner_heights.size()) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// Index of local tile (x, z) in the chunk's materials, or none.
std::optional<std::size_t> tile_index(const world::TerrainChunk& chunk, std::int64_t x, std::int64_t z) noexcept {
  const std::int64_t size = chunk.size;
  if (x < 0 || z < 0 || x >= size || z >= size) return std::nullopt;
  const std::uint64_t index = static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(z) * static_cast<std::uint64_t>(size);
  if (index >= chunk.tile_materials.size()) return std::nullopt;
  return static_cast<std::size_t>(index);
}

std::optional<TileCorners> tile_corners_in(const world::TerrainChunk& chunk, std::int64_t x, std::int64_t z) {
  const std::int64_t size = chunk.size;
  if (x < 0 || z < 0 || x >= size || z >= size) return std::nullopt;
  const auto a = corner_index(chunk, x, z);
  const auto b = corner_index(chunk, x + 1, z);
  const auto c = corner_index(chunk, x, z + 1);
  const auto d = corner_index(chunk, x + 1, z + 1);
  if (!a || !b || !c || !d) return std::nullopt;
  const auto& heights = chunk.corner_heights;
  return TileCorners{heights[*a], heights[*b], heights[*c], heights[*d]};
}

}  // namespace

std::optional<TileCorners> chunk_tile_corners(const world::World& world, std::int32_t chunk_x, std::int32_t chunk_z,
                                              std::int32_t local_x, std::int32_t local_z) {
  const world::TerrainChunk* chunk = world::chunk_at(world, chunk_x, chunk_z);
  if (chunk == nullptr) return std::nullopt;
  return tile_corners_in(*chunk, local_x, local_z);
}

const std::string* chunk_tile_material(const world::World& world, std::int32_t chunk_x, std::int32_t chunk_z,
                                       std::int32_t local_x, std::int32_t local_z) {
  const world::TerrainChunk* chunk = world::chunk_at(world, chunk_x, chunk_z);
  if (chunk == nullptr) return nullptr;
  const auto index = tile_index(*chunk, local_x, local_z);
  return index ? &chunk->tile_materials[*index] : nullptr;
}

std::optional<TileCorners> world_tile_corners(const world::World& world, std::int32_t x, std::int32_t z) {
  const std::int64_t n = chunk_divisor(world);
  if (n <= 0) return std::nullopt;
  const auto place = place_in_chunk(x, z, floor_div(std::int64_t{x}, n), floor_div(std::int64_t{z}, n), n);
  if (!place) return std::nullopt;
  const world::TerrainChunk* chunk = world::chunk_at(world, place->chunk.x, place->chunk.z);
  if (chunk == nullptr) return std::nullopt;
  return tile_corners_in(*chunk, place->local_x, place->local_z);
}

void set_world_corner_height(world::World& world, std::int32_t x, std::int32_t z, std::int32_t height,
                             std::vector<protocol::WorldDelta>& deltas) {
  const std::int64_t n = chunk_divisor(world);
  if (n <= 0) return;
  const std::int64_t wx = x;
  const std::int64_t wz = z;
  const std::int64_t here_x = floor_div(wx, n);
  const std::int64_t here_z = floor_div(wz, n);
  const std::int64_t left_x = floor_div(wx - 1, n);
  const std::int64_t below_z = floor_div(wz - 1, n);
  // A corner is kept by the chunk it starts and, on a chunk edge, by the
  // chunks before it along x, along z, and diagonally.
  const std::array<std::array<std::int64_t, 2>, 4> visits{
      {{here_x, here_z}, {left_x, here_z}, {here_x, below_z}, {left_x, below_z}}};
  for (const auto& [chunk_x, chunk_z] : visits) {
    const auto place = place_in_chunk(wx, wz, chunk_x, chunk_z, n);
    if (!place) continue;
    world::TerrainChunk* chunk = world::chunk_at(world, place->chunk.x, place->chunk.z);
    if (chunk == nullptr) continue;
    const auto index = corner_index(*chunk, place->local_x, place->local_z);
    if (!index || chunk->corner_heights[*index] == height) continue;
    chunk->corner_heights[*index] = height;
    deltas.push_back(protocol::WorldDelta{protocol::WorldDelta::TerrainCornerHeightChanged{
        place->chunk,
        protocol::GridCoord{static_cast<std::int32_t>(place->local_x), static_cast<std::int32_t>(place->local_z)},
        height}});
  }
}

void save_touched_chunks(Shard& shard, const std::vector<protocol::WorldDelta>& deltas) {
  for (const protocol::WorldDelta& delta : deltas) {
    std::optional<protocol::ChunkCoord> touched;
    if (const auto* corner = std::get_if<protocol::WorldDelta::TerrainCornerHeightChanged>(&delta.value)) {
      touched = corner->chunk;
    } else if (const auto* tile = std::get_if<protocol::WorldDelta::TileMaterialChanged>(&delta.value)) {
      touched = tile->chunk;
    }
    // The pending set holds each chunk once however many of its corners changed.
    if (touched && world::chunk_at(shard.world(), touched->x, touched->z) != nullptr) shard.pending().chunk(*touched);
  }
}

bool cave_wall_neighbor_tile_exists(const world::World& world, std::int32_t x, std::int32_t z,
                                    protocol::CardinalSide side, const std::optional<std::string>& wall_id) {
  return cave_wall_neighbor_tile_exists(world, *world::CavesView(world), x, z, side, wall_id);
}

bool cave_wall_neighbor_tile_exists(const world::World& world, const world::IndexedCaves& caves, std::int32_t x,
                                    std::int32_t z, protocol::CardinalSide side,
                                    const std::optional<std::string>& wall_id) {
  const protocol::GridCoord tile{x, z};
  protocol::GridCoord beyond = world::step_tile(tile, side);
  if (wall_id) {
    if (!caves.wall_is_minable(*wall_id)) return false;
    if (const auto target = caves.wall_target_tile(*wall_id)) beyond = *target;
  } else if (!caves.wall_minable_at(tile, side)) {
    return false;
  }
  const std::int64_t n = chunk_divisor(world);
  if (n <= 0) return false;
  const auto place =
      place_in_chunk(beyond.x, beyond.z, floor_div(std::int64_t{beyond.x}, n), floor_div(std::int64_t{beyond.z}, n), n);
  if (!place) return false;
  const world::TerrainChunk* chunk = world::chunk_at(world, place->chunk.x, place->chunk.z);
  return chunk != nullptr && tile_index(*chunk, place->local_x, place->local_z).has_value();
}

}  // namespace orvel::simulation
