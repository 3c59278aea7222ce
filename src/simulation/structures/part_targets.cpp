// Structure part targets (the ids clients name wall sides and surfaces by) and
// the tile tests for building and planning scaffolds.
#include "simulation/structures/document.hpp"

#include <cstdlib>
#include <limits>
#include <variant>

#include "simulation/id_fields.hpp"
#include "simulation/terrain_edits.hpp"

namespace orvel::simulation {

namespace {

constexpr std::string_view kWallScaffoldPrefix = "wall_scaffold";
constexpr std::string_view kSurfaceScaffoldPrefix = "surface_scaffold";

const protocol::TargetRef::StructurePart* structure_part(const protocol::TargetRef& target) noexcept {
  // This is null when the target holds any other alternative, and both part parsers then give
  // none.
  return std::get_if<protocol::TargetRef::StructurePart>(&target.value);
}

}  // namespace

std::optional<ScaffoldId> parse_scaffold_id(std::string_view id) {
  const auto pieces = id_pieces(id, ':');
  std::size_t tile_at = 0;
  ScaffoldId parsed;
  // A wall id needs at least three pieces, with the tile at pieces 1 and 2; a surface id needs
  // exactly four, with the kind at piece 1 and the tile at pieces 2 and 3.
  if (pieces.size() >= 3 && pieces[0] == kWallScaffoldPrefix) {
    tile_at = 1;
    parsed.kind = ScaffoldId::Kind::wall;
    // This is set when a wall id has a fourth piece or more, as a side entity's id does.
    parsed.beyond_tile = pieces.size() > 3;
  } else if (pieces.size() == 4 && pieces[0] == kSurfaceScaffoldPrefix) {
    tile_at = 2;
    parsed.kind = ScaffoldId::Kind::surface;
    parsed.surface_kind = pieces[1];
  } else {
    return std::nullopt;
  }
  const auto x = id_coordinate(pieces[tile_at]);
  const auto z = id_coordinate(pieces[tile_at + 1]);
  if (!x || !z) return std::nullopt;
  parsed.x = *x;
  parsed.z = *z;
  return parsed;
}

std::optional<WallPartRef> parse_wall_part_target(const protocol::TargetRef& target) {
  const auto* part = structure_part(target);
  // The part_id must already be one of the four sides before the structure id is parsed.
  if (part == nullptr || !is_wall_side(part->part_id)) return std::nullopt;
  const auto id = parse_scaffold_id(part->structure_id);
  // A structure_id that itself carries a side, such as "wall_scaffold:12:-3:north", is rejected,
  // so a side is named only by part_id.
  if (!id || id->kind != ScaffoldId::Kind::wall || id->beyond_tile) return std::nullopt;
  return WallPartRef{id->x, id->z, part->part_id};
}

std::optional<SurfacePartRef> parse_surface_part_target(const protocol::TargetRef& target) {
  const auto* part = structure_part(target);
  if (part == nullptr || part->part_id != kSurfacePartId) return std::nullopt;
  const auto id = parse_scaffold_id(part->structure_id);
  if (!id || id->kind != ScaffoldId::Kind::surface) return std::nullopt;
  // Ids of other kinds parse as a ScaffoldId but are not part targets.
  if (id->surface_kind != kFloorKind && id->surface_kind != kCeilingKind) return std::nullopt;
  return SurfacePartRef{id->x, id->z, std::string(id->surface_kind)};
}

std::string wall_structure_id(std::int32_t x, std::int32_t z) {
  // For example, (12, -3) gives "wall_scaffold:12:-3", which parse_scaffold_id reads back as a
  // wall on that tile.
  return std::string(kWallScaffoldPrefix) + ":" + std::to_string(x) + ":" + std::to_string(z);
}

std::string surface_structure_id(std::string_view kind, std::int32_t x, std::int32_t z) {
  return std::string(kSurfaceScaffoldPrefix) + ":" + std::string(kind) + ":" + std::to_string(x) + ":" +
         std::to_string(z);
}

bool is_flat_packed_dirt_tile(const world::World& world, std::int32_t chunk_x, std::int32_t chunk_z,
                              std::int32_t local_x, std::int32_t local_z) {
  const std::string* material = chunk_tile_material(world, chunk_x, chunk_z, local_x, local_z);
  // A null material means the tile could not be read, and it is refused just like another
  // material.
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
  // The world tile is computed as chunk times tiles per side plus local; with 16 tiles per side,
  // chunk_x -1 and local_x 3 give x = -13.
  const std::int64_t x = std::int64_t{chunk_x} * n + local_x;
  const std::int64_t z = std::int64_t{chunk_z} * n + local_z;
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  if (x < low || x > high || z < low || z > high) return false;
  const auto tile_x = static_cast<std::int32_t>(x);
  const auto tile_z = static_cast<std::int32_t>(z);
  // A second surface of the same kind on one tile is refused.
  if (find_surface_scaffold(world.structures, tile_x, tile_z, kind)) return false;
  if (kind == kFloorKind) return find_wall_scaffold(world.structures, tile_x, tile_z).has_value();
  // Only a ceiling reaches this line, and it needs a floor on the same tile.
  return find_surface_scaffold(world.structures, tile_x, tile_z, kFloorKind).has_value();
}

bool corners_all_equal(const std::array<std::int32_t, 4>& corners) noexcept {
  // All four corners must equal the first one; any one difference makes the tile uneven.
  return corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3];
}

bool is_orthogonally_adjacent(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2) noexcept {
  // The differences are taken in 64 bits so extreme coordinates cannot overflow. The same tile
  // sums to 0 and a diagonal neighbour to 2, so both are false.
  return std::llabs(std::int64_t{x1} - x2) + std::llabs(std::int64_t{z1} - z2) == 1;
}

}  // namespace orvel::simulation
