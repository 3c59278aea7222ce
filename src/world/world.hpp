// The world record: dimensions, seed, terrain chunks, entities, the
// structures document and the caves, with the map's derived sizes and the
// check that its dimensions are usable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "protocol/entities.hpp"
#include "world/world_caves.hpp"

namespace orvel::world {

using protocol::ChunkCoord;
using protocol::GridCoord;

// A point of the world: x, height y, z; x = z = 0 is the centre of the map.
using WorldPosition = std::array<float, 3>;

using ChunkCoordSet = std::unordered_set<ChunkCoord, protocol::ChunkCoordHash>;

struct TerrainChunk {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::uint32_t size = 0;
  // (size+1)^2 corner heights in height steps, row-major by z.
  std::vector<std::int32_t> corner_heights;
  // size^2 material names, row-major by z.
  std::vector<std::string> tile_materials;
  friend bool operator==(const TerrainChunk&, const TerrainChunk&) = default;
};

struct World {
  std::string world_id;
  std::int32_t map_seed = 12345;
  std::uint32_t chunk_tiles_per_side = 32;
  std::uint32_t chunks_x = 12;
  std::uint32_t chunks_y = 12;
  float tile_size = 2.0f;
  float height_step = 0.05f;
  std::unordered_map<ChunkCoord, TerrainChunk, protocol::ChunkCoordHash> chunks;
  std::map<std::string, protocol::TreeInstance> trees;
  std::map<std::string, protocol::ItemPile> item_piles;
  std::map<std::string, protocol::CharacterState> characters;
  nlohmann::json structures;
  WorldCaves caves;
  friend bool operator==(const World&, const World&) = default;
};

// Tiles along x and z: chunk side times chunk count, wrapping in 32 bits
// (a world that passes validate_world_dimensions never wraps).
std::uint32_t tiles_x(const World& world) noexcept;
std::uint32_t tiles_y(const World& world) noexcept;

// Refuses dimensions the terrain queries can't work with: a chunk side of 0
// (nothing to divide by), a map whose far corners don't fit a signed 32-bit
// coordinate, and a tile size or height step that is not a finite number
// above 0. The error names the field and its value.
std::expected<void, std::string> validate_world_dimensions(const World& world);

}  // namespace orvel::world
