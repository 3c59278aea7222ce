// The places of world changes. Positions, tiles and ids are read as clients
// and stored rows may hold them: what can't be read gives no place.
#include "simulation/change_places.hpp"

#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "simulation/id_fields.hpp"
#include "simulation/structures/document.hpp"
#include "support/numeric.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation {

namespace {

using nlohmann::json;
using protocol::ChunkCoord;
using protocol::WorldDelta;

const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The item pile's "position" [x, y, z] as a tile. The map's centring offset
// is not taken off here (unlike the world's own position-to-tile mapping),
// so a pile maps to the tile its raw coordinates name.
std::optional<ChunkCoord> item_pile_chunk(const json& pile, const TileGrid& grid) {
  const json* position = member(pile, "position");
  if (position == nullptr || !position->is_array() || position->size() < 3) return std::nullopt;
  const json& jx = (*position)[0];
  const json& jz = (*position)[2];
  if (!jx.is_number() || !jz.is_number()) return std::nullopt;
  const float x = narrow_to_f32(jx.get<double>());
  const float z = narrow_to_f32(jz.get<double>());
  return grid.chunk_of_tile(saturating_i32(std::floor(x / grid.tile_size)),
                            saturating_i32(std::floor(z / grid.tile_size)));
}

// A tree value's "tile" {x, z}.
std::optional<ChunkCoord> tree_chunk(const json& tree, const TileGrid& grid) {
  const json* tile = member(tree, "tile");
  if (tile == nullptr) return std::nullopt;
  const json* x = member(*tile, "x");
  const json* z = member(*tile, "z");
  if (x == nullptr || z == nullptr) return std::nullopt;
  const auto tx = world::low_32_bits_of_integer(*x);
  const auto tz = world::low_32_bits_of_integer(*z);
  if (!tx || !tz) return std::nullopt;
  return grid.chunk_of_tile(*tx, *tz);
}

// Generated tree ids are the species, the tile x and the tile z joined by
// "-"; the last two pieces are the tile.
std::optional<ChunkCoord> removed_tree_chunk(std::string_view tree_id, const TileGrid& grid) {
  const auto pieces = id_pieces(tree_id, '-');
  if (pieces.size() < 2) return std::nullopt;
  const auto x = id_coordinate(pieces[pieces.size() - 2]);
  const auto z = id_coordinate(pieces[pieces.size() - 1]);
  if (!x || !z) return std::nullopt;
  return grid.chunk_of_tile(*x, *z);
}

// Scaffold entities are named by their scaffold's id.
std::optional<ChunkCoord> entity_chunk(std::string_view entity_id, const TileGrid& grid) {
  const auto id = parse_scaffold_id(entity_id);
  if (!id) return std::nullopt;
  return grid.chunk_of_tile(id->x, id->z);
}

ChangePlace in_chunk(std::optional<ChunkCoord> chunk) {
  return chunk ? ChangePlace{ChangePlace::Kind::chunk, *chunk, nullptr} : ChangePlace{};
}

}  // namespace

ChunkCoord TileGrid::chunk_of_tile(std::int32_t x, std::int32_t z) const noexcept {
  return world::chunk_of_tile(x, z, chunk_tiles_per_side);
}

TileGrid tile_grid_of(const world::World& world) noexcept {
  return TileGrid{world.chunk_tiles_per_side, world.tile_size};
}

ChangePlace place_of_change(const WorldDelta& delta, const TileGrid& grid) {
  return std::visit(
      [&grid](const auto& change) -> ChangePlace {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, WorldDelta::TerrainCornerHeightChanged> ||
                      std::is_same_v<T, WorldDelta::TileMaterialChanged>) {
          return ChangePlace{ChangePlace::Kind::chunk, change.chunk, nullptr};
        } else if constexpr (std::is_same_v<T, WorldDelta::StructuresSnapshotChanged>) {
          return ChangePlace{ChangePlace::Kind::structures, {}, nullptr};
        } else if constexpr (std::is_same_v<T, WorldDelta::CavesSnapshotChanged>) {
          return ChangePlace{ChangePlace::Kind::caves, {}, nullptr};
        } else if constexpr (std::is_same_v<T, WorldDelta::InventoryUpdated> ||
                             std::is_same_v<T, WorldDelta::SkillsUpdated>) {
          return ChangePlace{ChangePlace::Kind::character, {}, &change.character_id};
        } else if constexpr (std::is_same_v<T, WorldDelta::ItemPileSpawned>) {
          return in_chunk(item_pile_chunk(change.item_pile, grid));
        } else if constexpr (std::is_same_v<T, WorldDelta::TreeUpdated>) {
          return in_chunk(tree_chunk(change.tree, grid));
        } else if constexpr (std::is_same_v<T, WorldDelta::TreeRemoved>) {
          return in_chunk(removed_tree_chunk(change.tree_id, grid));
        } else if constexpr (std::is_same_v<T, WorldDelta::EntityStateChanged>) {
          return in_chunk(entity_chunk(change.entity_id, grid));
        } else {
          return ChangePlace{};
        }
      },
      delta.value);
}

}  // namespace orvel::simulation
