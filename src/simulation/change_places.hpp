// Where a world change lies, read from the change's own values and ids on
// the world's grid: the chunk of a terrain, tree, item pile or scaffold
// change, the character whose own change it is, or one of the two documents
// that every area receives cut to itself.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/coords.hpp"
#include "protocol/world_delta.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

// The grid places are read on: tiles per chunk side and world units per
// tile. Its defaults are the default world's.
struct TileGrid {
  std::uint32_t chunk_tiles_per_side = 32;
  float tile_size = 2.0f;

  // The chunk holding world tile (x, z); tile -1 lies in chunk -1.
  protocol::ChunkCoord chunk_of_tile(std::int32_t x, std::int32_t z) const noexcept;
};

// The grid of a world record.
TileGrid tile_grid_of(const world::World& world) noexcept;

struct ChangePlace {
  enum class Kind : std::uint8_t {
    everywhere,  // any other change, and one whose place can't be read
    chunk,       // a change lying in one chunk
    character,   // an inventory or skills change: its own player's only
    structures,  // the structures document, cut to each area
    caves,       // the caves document, cut to each area
  };
  Kind kind = Kind::everywhere;
  protocol::ChunkCoord chunk;              // kind chunk
  const std::string* character = nullptr;  // kind character: the change's own id
};

// Read once per change; a character's place points into the change.
ChangePlace place_of_change(const protocol::WorldDelta& delta, const TileGrid& grid);

}  // namespace orvel::simulation
