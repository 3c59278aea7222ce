// Terrain queries on the world record. Coordinates from clients and stored
// rows can be anything, so differences and indices are taken in 64 bits and
// every stored list is read with its length checked.
#include "world/terrain_queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/numeric.hpp"
#include "world/value_noise.hpp"

namespace orvel::world {

namespace {

// How far above the ground a body is put when it is placed on it.
constexpr float kGroundClearance = 0.15f;
// How far below the ground a body may be before it counts as fallen through.
constexpr float kFallDepth = 10.0f;

// The chunk side as a divisor, or 0 when the world has none that works: with
// no usable side, no corner or position belongs to a chunk.
std::int64_t chunk_divisor(const World& world) noexcept {
  // Sides of 0 or above INT32_MAX give 0, so every caller treats the world as having no chunks. A
  // side of 16 gives 16.
  const std::uint32_t n = world.chunk_tiles_per_side;
  return n >= 1 && n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ? std::int64_t{n} : 0;
}

bool fits_i32(std::int64_t value) noexcept {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// corner_height for any corner, including the one past the last tile of a
// coordinate that is already at the edge of the 32-bit range.
std::int32_t corner_height_at(const World& world, std::int64_t x, std::int64_t z) {
  // floor_div rounds toward negative infinity. For example, with n = 16, x = -1 and z = 33, cx =
  // -1, so lx = 15; cz = 2, so lz = 1; the index is 15 + 1 * 17 = 32.
  if (const std::int64_t n = chunk_divisor(world); n > 0) {
    const std::int64_t cx = floor_div(x, n);
    const std::int64_t cz = floor_div(z, n);
    if (fits_i32(cx) && fits_i32(cz)) {
      if (const TerrainChunk* chunk = chunk_at(world, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz))) {
        const std::int64_t lx = x - cx * n;
        const std::int64_t lz = z - cz * n;
        const std::int64_t size = chunk->size;
        // The stored size can differ from the world's side, so the local corner is checked against
        // the chunk's own size. The index is then checked against the stored list, which may be
        // short.
        if (lx >= 0 && lz >= 0 && lx <= size && lz <= size) {
          const auto index = static_cast<std::uint64_t>(lx) + static_cast<std::uint64_t>(lz) * static_cast<std::uint64_t>(size + 1);
          if (index < chunk->corner_heights.size()) return chunk->corner_heights[index];
        }
      }
    }
  }
  // If there is no usable side, no chunk or no stored corner, the height comes from the
  // generator's sample at that point, so a missing chunk still answers.
  return world_terrain_sample(world, static_cast<float>(x), static_cast<float>(z)).height;
}

// Index of local tile (col, row) in the chunk's materials, or none when the
// chunk has no such tile (off its side, or its stored list is short).
std::optional<std::size_t> local_tile_index(const TerrainChunk& chunk, std::int64_t col, std::int64_t row) {
  const std::int64_t size = chunk.size;
  // Tiles run from 0 to size - 1 on each axis, unlike corners, which reach size.
  if (col < 0 || row < 0 || col >= size || row >= size) return std::nullopt;
  const auto index = static_cast<std::uint64_t>(col) + static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(size);
  if (index >= chunk.tile_materials.size()) return std::nullopt;
  return static_cast<std::size_t>(index);
}

float corner_height_in_units(const World& world, std::int64_t x, std::int64_t z) {
  return static_cast<float>(corner_height_at(world, x, z)) * world.height_step;
}

// The tile under a position and the position in tile units.
struct TileUnder {
  std::int32_t tx = 0;
  std::int32_t tz = 0;
  float fx = 0.0f;
  float fz = 0.0f;
};

// The map is centred on the origin, so fx = (x + tiles * size / 2) / size. For example, with 4
// tiles of size 2, x = -4 gives fx = 0, x = 0 gives 2, and x = 4 gives 4, the far edge, which is
// clamped into tile 3.
std::optional<TileUnder> tile_under(const World& world, const WorldPosition& position) {
  const float x = position[0];
  const float z = position[2];
  // A NaN or infinite coordinate has no tile; this check also keeps NaN out of the comparisons
  // below, which would otherwise all be false.
  if (!std::isfinite(x) || !std::isfinite(z)) return std::nullopt;
  const auto count_x = static_cast<std::int32_t>(tiles_x(world));
  const auto count_y = static_cast<std::int32_t>(tiles_y(world));
  if (count_x <= 0 || count_y <= 0 || world.tile_size <= 0.0f) return std::nullopt;
  const float width = static_cast<float>(count_x);
  const float depth = static_cast<float>(count_y);
  const float size = world.tile_size;
  TileUnder tile;
  tile.fz = (z + (size * depth) * 0.5f) / size;
  if (tile.fz > depth) return std::nullopt;
  tile.fx = (x + (size * width) * 0.5f) / size;
  if (tile.fx > width) return std::nullopt;
  if (tile.fx < 0.0f || tile.fz < 0.0f) return std::nullopt;
  // The far edge itself belongs to the last tile.
  tile.tx = std::clamp(saturating_i32(std::floor(tile.fx)), 0, count_x - 1);
  tile.tz = std::clamp(saturating_i32(std::floor(tile.fz)), 0, count_y - 1);
  return tile;
}

WorldPosition on_ground(const WorldPosition& position, float ground) {
  return {position[0], ground + kGroundClearance, position[2]};
}

// The structure lists that structures_for_chunks filters and default_structures_json creates, each
// as an array.
constexpr const char* kScaffoldLists[] = {"scaffolds", "surface_scaffolds"};

}  // namespace

TerrainSample world_terrain_sample(const World& world, float x, float z) noexcept {
  return terrain_sample(world.map_seed, tiles_x(world), tiles_y(world), x, z);
}

TerrainChunk* chunk_at(World& world, std::int32_t x, std::int32_t z) {
  const auto found = world.chunks.find(ChunkCoord{x, z});
  return found == world.chunks.end() ? nullptr : &found->second;
}

const TerrainChunk* chunk_at(const World& world, std::int32_t x, std::int32_t z) {
  const auto found = world.chunks.find(ChunkCoord{x, z});
  return found == world.chunks.end() ? nullptr : &found->second;
}

std::int32_t corner_height(const World& world, std::int32_t x, std::int32_t z) {
  // Widening to 64 bits lets tile_mean_height and ground_height_at ask for corner x + 1 even when
  // x is INT32_MAX.
  return corner_height_at(world, x, z);
}

float tile_mean_height(const World& world, std::int32_t x, std::int32_t z) {
  const std::int64_t x1 = std::int64_t{x} + 1;
  const std::int64_t z1 = std::int64_t{z} + 1;
  const float h00 = corner_height_in_units(world, x, z);
  const float h10 = corner_height_in_units(world, x1, z);
  const float h01 = corner_height_in_units(world, x, z1);
  const float h11 = corner_height_in_units(world, x1, z1);
  // The mean of the four corner heights in world units. The grouping fixes the order of the float
  // additions.
  return ((h00 + h10) + h01 + h11) * 0.25f;
}

std::optional<float> ground_height_at(const World& world, const WorldPosition& position) {
  const std::optional<TileUnder> tile = tile_under(world, position);
  if (!tile) return std::nullopt;
  const std::int64_t x1 = std::int64_t{tile->tx} + 1;
  const std::int64_t z1 = std::int64_t{tile->tz} + 1;
  // u and v are the position's fractions across the tile, clamped to [0, 1]. For example, with u =
  // 0.25, v = 0.5 and corners h00 = 0, h10 = 4, h01 = 8, h11 = 12: a = 1, b = 9, and the result is
  // 5.
  const float u = detail::clamp01(tile->fx - static_cast<float>(tile->tx));
  const float v = detail::clamp01(tile->fz - static_cast<float>(tile->tz));
  const float h00 = corner_height_in_units(world, tile->tx, tile->tz);
  const float h10 = corner_height_in_units(world, x1, tile->tz);
  const float h01 = corner_height_in_units(world, tile->tx, z1);
  const float h11 = corner_height_in_units(world, x1, z1);
  const float a = (h10 - h00) * u + h00;
  const float b = (h11 - h01) * u + h01;
  return (b - a) * v + a;
}

std::optional<ChunkCoord> world_to_chunk(const World& world, const WorldPosition& position) {
  const std::int64_t n = chunk_divisor(world);
  if (n == 0) return std::nullopt;
  const std::optional<TileUnder> tile = tile_under(world, position);
  if (!tile) return std::nullopt;
  // tile_under returns non-negative tiles, so integer division here equals floor division.
  return ChunkCoord{static_cast<std::int32_t>(tile->tx / n), static_cast<std::int32_t>(tile->tz / n)};
}

WorldPosition spawn_position(const World& world) {
  const std::uint32_t count_x = tiles_x(world);
  const std::uint32_t count_y = tiles_y(world);
  const std::uint32_t tx = count_x / 2;
  const std::uint32_t tz = count_y / 2;
  const float size = world.tile_size;
  // The centre of the middle tile in world coordinates. For example, with 5 tiles of size 2, tx =
  // 2 and x = 2.5 * 2 - 5 = 0; with 4 tiles, tx = 2 and x = 5 - 4 = 1.
  const float x = (static_cast<float>(tx) + 0.5f) * size - (static_cast<float>(count_x) * size) * 0.5f;
  const float z = (static_cast<float>(tz) + 0.5f) * size - (static_cast<float>(count_y) * size) * 0.5f;
  // Half of any 32-bit count fits a signed coordinate.
  const float y = tile_mean_height(world, static_cast<std::int32_t>(tx), static_cast<std::int32_t>(tz)) + kGroundClearance;
  return {x, y, z};
}

std::optional<WorldPosition> recover_fallen_position(const World& world, const WorldPosition& position) {
  const std::optional<float> ground = ground_height_at(world, position);
  if (!ground) return std::nullopt;
  const float y = position[1];
  // A finite y that is at most kFallDepth below the ground is left alone, and the result is none.
  // For example, with ground 3, y = -7 stays, while y = -7.5, NaN or infinity is moved to 3.15.
  if (std::isfinite(y) && !(y < -kFallDepth + *ground)) return std::nullopt;
  return on_ground(position, *ground);
}

WorldPosition clamp_position_to_ground(const World& world, const WorldPosition& position) {
  const std::optional<float> ground = ground_height_at(world, position);
  // A position off the map, or on a map with no tiles, goes to the spawn point instead.
  if (!ground) return spawn_position(world);
  const float y = position[1];
  // Only positions below the clearance height, or with a non-finite y, are moved up; a body above
  // the ground keeps its position.
  if (!std::isfinite(y) || y < *ground + kGroundClearance) return on_ground(position, *ground);
  return position;
}

const std::string* stored_tile_material(const World& world, std::int32_t x, std::int32_t z) {
  const std::int64_t n = chunk_divisor(world);
  // The result is null when there is no usable side, no chunk at that coordinate, or no such tile
  // in the stored list.
  if (n == 0) return nullptr;
  const std::int64_t cx = floor_div(std::int64_t{x}, n);
  const std::int64_t cz = floor_div(std::int64_t{z}, n);
  // |x| / n fits 32 bits for any n of at least 1.
  const TerrainChunk* chunk = chunk_at(world, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
  if (chunk == nullptr) return nullptr;
  const std::optional<std::size_t> index = local_tile_index(*chunk, x - cx * n, z - cz * n);
  return index ? &chunk->tile_materials[*index] : nullptr;
}

bool set_tile_material(TerrainChunk& chunk, std::int32_t col, std::int32_t row, const std::string& material) {
  const std::optional<std::size_t> index = local_tile_index(chunk, col, row);
  // An index out of range returns false and leaves the chunk unchanged.
  if (!index) return false;
  chunk.tile_materials[*index] = material;
  return true;
}

std::optional<protocol::TerrainChunkDto> chunk_snapshot(const World& world, ChunkCoord coord) {
  const TerrainChunk* chunk = chunk_at(world, coord.x, coord.z);
  if (chunk == nullptr) return std::nullopt;
  protocol::TerrainChunkDto dto;
  // The coordinate comes from the chunk's own fields, not from the request.
  dto.coord = ChunkCoord{chunk->x, chunk->z};
  dto.size = chunk->size;
  dto.corner_heights = chunk->corner_heights;
  dto.tile_materials = chunk->tile_materials;
  // Only scaffolds whose tile lies in this one chunk are included.
  dto.structures = structures_for_chunks(world, ChunkCoordSet{coord});
  return dto;
}

std::vector<protocol::TerrainChunkDto> chunk_snapshots(const World& world, std::span<const ChunkCoord> coords) {
  std::vector<protocol::TerrainChunkDto> snapshots;
  snapshots.reserve(coords.size());
  for (const ChunkCoord& coord : coords) {
    // Coordinates without a chunk are dropped, so the result can be shorter than the request.
    if (auto snapshot = chunk_snapshot(world, coord)) snapshots.push_back(std::move(*snapshot));
  }
  // The snapshots are ordered by z, then by x. The sort is stable, so repeated coordinates keep
  // their request order.
  std::stable_sort(snapshots.begin(), snapshots.end(), [](const auto& a, const auto& b) {
    return a.coord.z != b.coord.z ? a.coord.z < b.coord.z : a.coord.x < b.coord.x;
  });
  return snapshots;
}

nlohmann::json structures_for_chunks(const World& world, const ChunkCoordSet& chunks) {
  nlohmann::json result = nlohmann::json::object();
  // Both keys are always present: each is an empty array when structures is not an object, or the
  // list is missing or not an array.
  for (const char* key : kScaffoldLists) {
    nlohmann::json entries = nlohmann::json::array();
    if (world.structures.is_object()) {
      const auto list = world.structures.find(key);
      if (list != world.structures.end() && list->is_array()) {
        for (const nlohmann::json& entry : *list) {
          if (scaffold_in_chunks(entry, chunks, world.chunk_tiles_per_side)) entries.push_back(entry);
        }
      }
    }
    result[key] = std::move(entries);
  }
  return result;
}

std::optional<std::int32_t> low_32_bits_of_integer(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned values above INT64_MAX give none; any other integer keeps its low 32 bits as two's
  // complement. For example, 4294967297 gives 1, and -1 gives -1.
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(unsigned_value));
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
}

ChunkCoord chunk_of_tile(std::int32_t x, std::int32_t z, std::uint32_t chunk_tiles_per_side) noexcept {
  // Sides of 0 and 1 both give 1, so each tile is its own chunk. With side 16, x = -1 maps to
  // chunk -1.
  const std::int64_t side = chunk_tiles_per_side >= 2 ? std::int64_t{chunk_tiles_per_side} : 1;
  return ChunkCoord{static_cast<std::int32_t>(floor_div(std::int64_t{x}, side)),
                    static_cast<std::int32_t>(floor_div(std::int64_t{z}, side))};
}

std::optional<ChunkCoord> scaffold_chunk(const nlohmann::json& entry, std::uint32_t chunk_tiles_per_side) {
  if (!entry.is_object()) return std::nullopt;
  const auto tile = entry.find("tile");
  // The tile needs at least two elements; any elements after the first two are ignored.
  if (tile == entry.end() || !tile->is_array() || tile->size() < 2) return std::nullopt;
  const std::optional<std::int32_t> tx = low_32_bits_of_integer((*tile)[0]);
  const std::optional<std::int32_t> tz = low_32_bits_of_integer((*tile)[1]);
  if (!tx || !tz) return std::nullopt;
  return chunk_of_tile(*tx, *tz, chunk_tiles_per_side);
}

bool scaffold_in_chunks(const nlohmann::json& entry, const ChunkCoordSet& chunks, std::uint32_t chunk_tiles_per_side) {
  const std::optional<ChunkCoord> chunk = scaffold_chunk(entry, chunk_tiles_per_side);
  // An entry without a readable tile never counts as being in the chunks.
  return chunk && chunks.contains(*chunk);
}

nlohmann::json default_structures_json() {
  nlohmann::json document = nlohmann::json::object();
  for (const char* key : kScaffoldLists) document[key] = nlohmann::json::array();
  return document;
}

}  // namespace orvel::world
