// One terrain chunk as sent to clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"

namespace orvel::protocol {

struct TerrainChunkDto {
  ChunkCoord coord;
  std::uint32_t size = 0;
  std::vector<std::int32_t> corner_heights;
  std::vector<std::string> tile_materials;
  nlohmann::json structures;  // the structures lying in this chunk; null until the world fills it
  friend bool operator==(const TerrainChunkDto&, const TerrainChunkDto&) = default;
};

}  // namespace orvel::protocol
