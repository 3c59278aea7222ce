// The world record: dimensions, seed, terrain chunks, entities and the
// structures and caves documents.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "protocol/entities.hpp"

namespace orvel::world {

using protocol::ChunkCoord;
using protocol::GridCoord;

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
  nlohmann::json caves;
  friend bool operator==(const World&, const World&) = default;
};

}  // namespace orvel::world
