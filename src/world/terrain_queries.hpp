// Questions asked of the world's terrain: chunk lookup, corner and ground
// heights, the chunk under a position, the spawn point, the two position
// repairs, tile materials, the chunk records sent to clients and the
// structures lying in a set of chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/terrain_chunk_dto.hpp"
#include "world/terrain_sample.hpp"
#include "world/world.hpp"

namespace orvel::world {

// The generator's sample of this world's terrain at tile-grid point (x, z).
TerrainSample world_terrain_sample(const World& world, float x, float z) noexcept;

// The stored chunk at (x, z), or null. Callers may change it in place.
TerrainChunk* chunk_at(World& world, std::int32_t x, std::int32_t z);
const TerrainChunk* chunk_at(const World& world, std::int32_t x, std::int32_t z);

// Height in steps of the global corner (x, z): read from the chunk that owns
// the corner (its copy at local index 0..n-1, never a neighbour's copy at n),
// or from the generator where no chunk holds it, as on the map's far edges.
std::int32_t corner_height(const World& world, std::int32_t x, std::int32_t z);

// Mean of the tile's four corner heights, in world units.
float tile_mean_height(const World& world, std::int32_t x, std::int32_t z);

// Ground under a world position, blended across its tile; none off the map.
std::optional<float> ground_height_at(const World& world, const WorldPosition& position);

// The chunk under a world position (y is ignored); none off the map.
std::optional<ChunkCoord> world_to_chunk(const World& world, const WorldPosition& position);

// Just above the centre of the map's middle tile.
WorldPosition spawn_position(const World& world);

// A position more than 10 units below the ground (or with no finite height)
// put back on the ground; none when it has not fallen or is off the map.
std::optional<WorldPosition> recover_fallen_position(const World& world, const WorldPosition& position);

// A position lifted onto the ground when below it; the spawn point when off the map.
WorldPosition clamp_position_to_ground(const World& world, const WorldPosition& position);

// The stored material of global tile (x, z), or null when no chunk holds it.
const std::string* stored_tile_material(const World& world, std::int32_t x, std::int32_t z);

// Replaces the material of local tile (col, row); false, changing nothing,
// when the chunk has no such tile.
bool set_tile_material(TerrainChunk& chunk, std::int32_t col, std::int32_t row, const std::string& material);

// The chunk as sent to clients, with the structures lying in it.
std::optional<protocol::TerrainChunkDto> chunk_snapshot(const World& world, ChunkCoord coord);

// Snapshots of the stored chunks among `coords`, ordered by z, then x.
std::vector<protocol::TerrainChunkDto> chunk_snapshots(const World& world, std::span<const ChunkCoord> coords);

// {"scaffolds": [...], "surface_scaffolds": [...]} with the entries of the
// world's structures document whose tile lies in one of the chunks.
nlohmann::json structures_for_chunks(const World& world, const ChunkCoordSet& chunks);

// A JSON integer within the signed 64-bit range, as its low 32 bits (the
// way tiles in stored and client values are read); none for a fraction,
// another type or an unsigned value beyond that range.
std::optional<std::int32_t> low_32_bits_of_integer(const nlohmann::json& value);

// The chunk holding world tile (x, z) on a grid of `chunk_tiles_per_side`
// tiles, rounding towards minus infinity (tile -1 lies in chunk -1); a side
// of 0 counts as 1.
ChunkCoord chunk_of_tile(std::int32_t x, std::int32_t z, std::uint32_t chunk_tiles_per_side) noexcept;

// The chunk of a scaffold entry's "tile": an array whose first two elements
// are JSON integers that fit 64 bits, whose low 32 bits name the tile; none
// for anything else.
std::optional<ChunkCoord> scaffold_chunk(const nlohmann::json& entry, std::uint32_t chunk_tiles_per_side);

// Whether a scaffold entry's "tile" lies in one of the chunks.
bool scaffold_in_chunks(const nlohmann::json& entry, const ChunkCoordSet& chunks, std::uint32_t chunk_tiles_per_side);

// The structures document of a new world.
nlohmann::json default_structures_json();

}  // namespace orvel::world
