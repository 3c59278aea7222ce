// Structure part targets (the ids clients name wall sides and surfaces by) and
// the tile tests for building and planning scaffolds.
#include "simulation/structures/document.hpp"

#include <cstdlib>
#include <limits>
#include <variant>
#include <vector>

#include "simulation/terrain_edits.hpp"

namespace orvel::simulation {

namespace {

constexpr std::string_view kWallScaffoldPrefix = "wall_scaffold";
constexpr std::string_view kSurfaceScaffoldPrefix = "surface_scaffold";

// The pieces between colons, empty ones kept.
std::vector<std::string_view> split_at_colons(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
}

// An optional '+' or '-' and one or more ASCII digits, within 32 bits;
// leading zeros are fine.
std::optional<std::int32_t> parse_i32(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

const protocol::TargetRef::StructurePart* structure_part(const protocol::TargetRef& target) noexcept {
  return std::get_if<protocol::TargetRef::StructurePart>(&target.value);
}

}  // namespace

std::optional<WallPartRef> parse_wall_part_target(const protocol::TargetRef& target) {
  const auto* part = structure_part(target);
  if (part == nullptr || !is_wall_side(part->part_id)) return std::nullopt;
  const auto pieces = split_at_colons(part->structure_id);
  if (pieces.size() != 3 || pieces[0] != kWallScaffoldPrefix) return std::nullopt;
  const auto x = parse_i32(pieces[1]);
  const auto z = parse_i32(pieces[2]);
  if (!x || !z) return std::nullopt;
  return WallPartRef{*x, *z, part->part_id};
}

std::optional<SurfacePartRef> parse_surface_part_target(const protocol::TargetRef& target) {
  const auto* part = structure_part(target);
  if (part == nullptr || part->part_id != kSurfacePartId) return std::nullopt;
  const auto pieces = split_at_colons(part->structure_id);
  if (pieces.size() != 4 || pieces[0] != kSurfaceScaffoldPrefix) return std::nullopt;
  if (pieces[1] != kFloorKind && pieces[1] != kCeilingKind) return std::nullopt;
  const auto x = parse_i32(pieces[2]);
  const auto z = parse_i32(pieces[3]);
  if (!x || !z) return std::nullopt;
  return SurfacePartRef{*x, *z, std::string(pieces[1])};
}

std::string wall_structure_id(std::int32_t x, std::int32_t z) {
  return std::string(kWallScaffoldPrefix) + ":" + std::to_string(x) + ":" + std::to_string(z);
}

std::string surface_structure_id(std::string_view kind, std::int32_t x, std::int32_t z) {
  return std::string(kSurfaceScaffoldPrefix) + ":" + std::string(kind) + ":" + std::to_string(x) + ":" +
         std::to_string(z);
}

bool is_flat_packed_dirt_tile(const world::World& world, std::int32_t chunk_x, std::int32_t chunk_z,
                              std::int32_t local_x, std::int32_t local_z) {
  const std::string* material = chunk_tile_material(world, chunk_x, chunk_z, local_x, local_z);
  if (material == nullptr || *material != "packed_dirt") return false;
  const auto corners = chunk_tile_corners(world, chunk_x, chunk_z, local_x, local_z);
  return corners && corners_all_equal(*corners);
}

bool can_plan_surface_scaffold(const world::World& world, std::string_view kind, std::int32_t chunk_x,
                               std::int32_t chunk_z, std::int32_t local_x, std::int32_t local_z) {
  if (kind != kFloorKind && kind != kCeilingKind) return false;
  if (!is_flat_packed_dirt_tile(world, chunk_x, chunk_z, local_x, local_z)) return false;
  // A stored chunk may sit anywhere, so its world tile is taken in 64 bits; a
  // tile beyond 32 bits carries no scaffold and so no support.
  const std::int64_t n = world.chunk_tiles_per_side;
  const std::int64_t x = std::int64_t{chunk_x} * n + local_x;
  const std::int64_t z = std::int64_t{chunk_z} * n + local_z;
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  if (x < low || x > high || z < low || z > high) return false;
  const auto tile_x = static_cast<std::int32_t>(x);
  const auto tile_z = static_cast<std::int32_t>(z);
  if (find_surface_scaffold(world.structures, tile_x, tile_z, kind)) return false;
  if (kind == kFloorKind) return find_wall_scaffold(world.structures, tile_x, tile_z).has_value();
  return find_surface_scaffold(world.structures, tile_x, tile_z, kFloorKind).has_value();
}

bool corners_all_equal(const std::array<std::int32_t, 4>& corners) noexcept {
  return corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3];
}

bool is_orthogonally_adjacent(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2) noexcept {
  return std::llabs(std::int64_t{x1} - x2) + std::llabs(std::int64_t{z1} - z2) == 1;
}

}  // namespace orvel::simulation
