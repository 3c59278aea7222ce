// The reach rule: the point each kind of target is measured at, and the
// common pre-check of a request.
#include "simulation/actions/reach.hpp"

#include <cmath>
#include <optional>

#include "simulation/actions/rule.hpp"
#include "simulation/structures/document.hpp"
#include "support/numeric.hpp"

namespace orvel::simulation::actions {
namespace {

struct PlanePoint {
  float x = 0.0f;
  float z = 0.0f;
};

// The map's width or depth in tiles as the reach rule measures it: the
// product wraps in 32 bits, then goes to single precision by way of double.
float map_tiles(std::uint32_t tiles_per_side, std::uint32_t chunks) noexcept {
  return static_cast<float>(static_cast<double>(tiles_per_side * chunks));
}

PlanePoint tile_centre(const world::World& world, std::int32_t gx, std::int32_t gz) noexcept {
  const float s = world.tile_size;
  const float w = map_tiles(world.chunk_tiles_per_side, world.chunks_x);
  const float h = map_tiles(world.chunk_tiles_per_side, world.chunks_y);
  return {(static_cast<float>(gx) + 0.5f) * s - (w * s) * 0.5f, (static_cast<float>(gz) + 0.5f) * s - (h * s) * 0.5f};
}

PlanePoint corner_point(const world::World& world, std::int32_t gx, std::int32_t gz) noexcept {
  const float s = world.tile_size;
  const float w = map_tiles(world.chunk_tiles_per_side, world.chunks_x);
  const float h = map_tiles(world.chunk_tiles_per_side, world.chunks_y);
  return {static_cast<float>(gx) * s - (w * s) * 0.5f, static_cast<float>(gz) * s - (h * s) * 0.5f};
}

PlanePoint chunk_tile_centre(const world::World& world, protocol::ChunkCoord chunk, protocol::GridCoord local) {
  const protocol::GridCoord tile = world_coord(world, chunk, local);
  return tile_centre(world, tile.x, tile.z);
}

// The world tile a structure part names; none when its ids name neither a
// wall side nor a surface.
std::optional<protocol::GridCoord> structure_part_tile(const protocol::TargetRef& target) {
  if (auto wall = parse_wall_part_target(target)) return protocol::GridCoord{wall->x, wall->z};
  if (auto surface = parse_surface_part_target(target)) return protocol::GridCoord{surface->x, surface->z};
  return std::nullopt;
}

// The point the character must reach, or none when the target names nothing
// that can be measured (and so counts as in reach).
std::optional<PlanePoint> target_point(const world::World& world, const protocol::TargetRef& target) {
  struct Visitor {
    const world::World& world;
    const protocol::TargetRef& target;
    std::optional<PlanePoint> operator()(const protocol::TargetRef::Tile& tile) const {
      return chunk_tile_centre(world, tile.chunk, tile.local);
    }
    // Borders and cave walls are reached through their tile.
    std::optional<PlanePoint> operator()(const protocol::TargetRef::Border& border) const {
      return chunk_tile_centre(world, border.chunk, border.local);
    }
    std::optional<PlanePoint> operator()(const protocol::TargetRef::CaveWall& wall) const {
      return chunk_tile_centre(world, wall.chunk, wall.local);
    }
    std::optional<PlanePoint> operator()(const protocol::TargetRef::Corner& corner) const {
      const protocol::GridCoord point = world_coord(world, corner.chunk, corner.local);
      return corner_point(world, point.x, point.z);
    }
    std::optional<PlanePoint> operator()(const protocol::TargetRef::StructurePart&) const {
      auto tile = structure_part_tile(target);
      if (!tile) return std::nullopt;
      return tile_centre(world, tile->x, tile->z);
    }
    std::optional<PlanePoint> operator()(const protocol::TargetRef::ItemPile& pile) const {
      auto it = world.item_piles.find(pile.item_pile_id);
      if (it == world.item_piles.end()) return std::nullopt;
      return PlanePoint{it->second.position[0], it->second.position[2]};
    }
    // Only trees are measured; any other entity (a player) is in reach.
    std::optional<PlanePoint> operator()(const protocol::TargetRef::Entity& entity) const {
      auto it = world.trees.find(entity.entity_id);
      if (it == world.trees.end()) return std::nullopt;
      return tile_centre(world, it->second.tile.x, it->second.tile.z);
    }
  };
  return std::visit(Visitor{world, target}, target.value);
}

}  // namespace

float reach_radius(float tile_size) noexcept {
  const float size = tile_size > 0.001f ? tile_size : 0.001f;
  return 3.0f * size;
}

bool target_in_reach(const world::World& world, const std::string& character_id, const protocol::TargetRef& target) {
  auto character = world.characters.find(character_id);
  if (character == world.characters.end()) return false;
  auto point = target_point(world, target);
  if (!point) return true;
  const float dx = character->second.position[0] - point->x;
  const float dz = character->second.position[2] - point->z;
  const float distance = std::sqrt(dx * dx + dz * dz);
  // A NaN distance fails the comparison and is out of reach.
  return reach_radius(world.tile_size) >= distance;
}

std::optional<protocol::ResponsePayload> precheck_action(const world::World& world, const std::string& character_id,
                                                         const protocol::TargetRef& target) {
  if (!world.characters.contains(character_id)) {
    return protocol::ResponsePayload::failure("missing_character", "Character does not exist");
  }
  if (!target_in_reach(world, character_id, target)) {
    return protocol::ResponsePayload::failure("target_out_of_range", "Target is too far away");
  }
  return std::nullopt;
}

}  // namespace orvel::simulation::actions
