// Dimension checks of a world.
#include "persistence/world_checks.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel::persistence {
namespace {

std::optional<std::string> tile_count_fault(const char* field, std::uint32_t side, std::uint32_t chunks) {
  const std::uint64_t tiles = std::uint64_t{side} * chunks;
  if (tiles <= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::string(field) + " is " + std::to_string(chunks) + ": with " + std::to_string(side) +
         " tiles per chunk side that makes " + std::to_string(tiles) + " tiles, more than 32 bits can count";
}

std::optional<std::string> length_fault(const char* field, float value) {
  if (std::isfinite(value) && value > 0.0f) return std::nullopt;
  return std::string(field) + " is " + std::to_string(value) + ", but it must be a finite number above 0";
}

}  // namespace

std::optional<std::string> dimension_fault(const world::World& world) {
  if (world.chunk_tiles_per_side == 0)
    return "chunk_tiles_per_side is 0, but a chunk needs at least one tile per side";
  if (auto fault = tile_count_fault("chunks_x", world.chunk_tiles_per_side, world.chunks_x)) return fault;
  if (auto fault = tile_count_fault("chunks_y", world.chunk_tiles_per_side, world.chunks_y)) return fault;
  if (auto fault = length_fault("tile_size", world.tile_size)) return fault;
  return length_fault("height_step", world.height_step);
}

}  // namespace orvel::persistence
