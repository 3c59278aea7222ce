// Derived sizes of the map and the check of a world's dimensions.
#include "world/world.hpp"

#include <cmath>
#include <limits>

#include "protocol/json_writer.hpp"

namespace orvel::world {

std::uint32_t tiles_x(const World& world) noexcept { return world.chunk_tiles_per_side * world.chunks_x; }
std::uint32_t tiles_y(const World& world) noexcept { return world.chunk_tiles_per_side * world.chunks_y; }

namespace {

// Spells out NaN and the infinities itself, so only finite values reach write_f32 and an error
// message can still show the rejected value, for instance "-inf".
std::string float_text(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0.0f ? "inf" : "-inf";
  std::string text;
  protocol::write_f32(text, value);
  return text;
}

// Corner coordinates run up to the tile count, and they are signed 32-bit.
std::expected<void, std::string> check_tile_count(std::uint32_t side, std::uint32_t chunks, const char* chunks_name) {
  // The product is taken in 64 bits, where two 32-bit factors can't overflow: a side of 65536 with
  // 65536 chunks is 4294967296 tiles and is refused here, where tiles_x would wrap it to 0.
  constexpr std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
  const std::uint64_t tiles = std::uint64_t{side} * std::uint64_t{chunks};
  if (tiles > limit) {
    return std::unexpected("chunk_tiles_per_side " + std::to_string(side) + " times " + chunks_name + " " +
                           std::to_string(chunks) + " is " + std::to_string(tiles) +
                           " tiles, more than the map can address (" + std::to_string(limit) + ")");
  }
  return {};
}

std::expected<void, std::string> check_positive_length(float value, const char* name) {
  // isfinite already refuses NaN and the infinities; value > 0 then refuses 0 and -0.
  if (!std::isfinite(value) || !(value > 0.0f)) {
    return std::unexpected(std::string(name) + " must be a finite number above 0, got " + float_text(value));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_world_dimensions(const World& world) {
  // Tested first, so a zero side gets its own message rather than passing the tile-count checks as
  // 0 tiles.
  if (world.chunk_tiles_per_side == 0) return std::unexpected(std::string("chunk_tiles_per_side must be at least 1, got 0"));
  // All four checks run when the list is built; the first failure in list order is returned, so
  // chunks_x is reported before chunks_y and counts before lengths.
  for (auto check : {check_tile_count(world.chunk_tiles_per_side, world.chunks_x, "chunks_x"),
                     check_tile_count(world.chunk_tiles_per_side, world.chunks_y, "chunks_y"),
                     check_positive_length(world.tile_size, "tile_size"),
                     check_positive_length(world.height_step, "height_step")}) {
    if (!check) return check;
  }
  return {};
}

}  // namespace orvel::world
