// Worlds shared by the world tests: the default world, generated once per
// test program, and small hand-made worlds with uniform materials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/json_reader.hpp"
#include "world/chunk_generation.hpp"
#include "world/terrain_queries.hpp"
#include "world/world.hpp"

namespace orvel::world::testing {

// Test documents are written as JSON text for readability and parsed as the
// store parses a world's cave column.
inline nlohmann::json doc(std::string_view text) {
  auto value = protocol::parse_value(text);
  if (!value) ADD_FAILURE() << value.error().to_string() << " in " << text;
  return value ? std::move(*value) : nlohmann::json();
}

// The dimensions and documents of a new server world, without chunks.
inline World empty_default_world() {
  World world;
  world.world_id = "local";
  world.structures = default_structures_json();
  world.caves = WorldCaves(nlohmann::json::object());
  return world;
}

// The default world with its chunks and forest, generated once.
inline const World& generated_default_world() {
  static const World instance = [] {
    World generated = empty_default_world();
    generate_terrain_chunks(generated);
    return generated;
  }();
  return instance;
}

// A world of chunks_x × chunks_y chunks of `side` tiles, every corner at
// height 0 and every tile of one material.
inline World uniform_world(std::uint32_t side, std::uint32_t chunks_x, std::uint32_t chunks_y, const std::string& material) {
  World world = empty_default_world();
  world.chunk_tiles_per_side = side;
  world.chunks_x = chunks_x;
  world.chunks_y = chunks_y;
  for (std::uint32_t a = 0; a < chunks_y; ++a) {
    for (std::uint32_t b = 0; b < chunks_x; ++b) {
      TerrainChunk chunk;
      chunk.x = static_cast<std::int32_t>(b);
      chunk.z = static_cast<std::int32_t>(a);
      chunk.size = side;
      chunk.corner_heights.assign(std::size_t{side + 1} * (side + 1), 0);
      chunk.tile_materials.assign(std::size_t{side} * side, material);
      world.chunks.emplace(ChunkCoord{chunk.x, chunk.z}, std::move(chunk));
    }
  }
  return world;
}

}  // namespace orvel::world::testing
