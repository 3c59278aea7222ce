// One change of world state that clients apply, in its kinds, and the
// writer that puts it on the wire with its "kind" first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "protocol/entities.hpp"
#include "protocol/json_text.hpp"

namespace orvel::protocol {

struct SkillSummary {
  std::string skill_id;
  std::string display_name;
  float xp = 0.0f;
  std::uint32_t level = 0;
  friend bool operator==(const SkillSummary&, const SkillSummary&) = default;
};

// The kinds of world change, each a record of its own, named as members of
// WorldDelta (WorldDelta::TreeUpdated). They stand outside it so that each is
// whole, default member values included, before WorldDelta's variant of them
// is built: GCC decides whether a nested record can be default-constructed
// before the record around it is complete, and would find the first kind
// cannot, which would leave no world change readable.
namespace world_delta {

struct TerrainCornerHeightChanged {
  ChunkCoord chunk;
  GridCoord corner;  // chunk-local
  std::int32_t height = 0;
  friend bool operator==(const TerrainCornerHeightChanged&, const TerrainCornerHeightChanged&) = default;
};
struct TileMaterialChanged {
  ChunkCoord chunk;
  GridCoord tile;  // chunk-local
  std::string material;
  friend bool operator==(const TileMaterialChanged&, const TileMaterialChanged&) = default;
};
struct StructurePlaced {
  nlohmann::json structure;
  friend bool operator==(const StructurePlaced&, const StructurePlaced&) = default;
};
struct StructurePartUpdated {
  std::string structure_id;
  std::string part_id;
  std::string design_id;
  std::uint32_t build_progress = 0;
  std::uint32_t build_required = 0;
  friend bool operator==(const StructurePartUpdated&, const StructurePartUpdated&) = default;
};
struct StructureRemoved {
  std::string structure_id;
  friend bool operator==(const StructureRemoved&, const StructureRemoved&) = default;
};
struct StructuresSnapshotChanged {
  nlohmann::json structures;
  friend bool operator==(const StructuresSnapshotChanged&, const StructuresSnapshotChanged&) = default;
};
struct CavesSnapshotChanged {
  JsonText caves;  // whole, or cut down to the receiver's chunks
  friend bool operator==(const CavesSnapshotChanged&, const CavesSnapshotChanged&) = default;
};
struct InventoryUpdated {
  std::string character_id;
  std::vector<ItemStack> items;  // every stack the character holds
  friend bool operator==(const InventoryUpdated&, const InventoryUpdated&) = default;
};
struct SkillsUpdated {
  std::string character_id;
  std::vector<SkillSummary> skills;
  friend bool operator==(const SkillsUpdated&, const SkillsUpdated&) = default;
};
struct ItemPileSpawned {
  nlohmann::json item_pile;
  friend bool operator==(const ItemPileSpawned&, const ItemPileSpawned&) = default;
};
struct ItemPileRemoved {
  std::string item_pile_id;
  friend bool operator==(const ItemPileRemoved&, const ItemPileRemoved&) = default;
};
struct TreeUpdated {
  nlohmann::json tree;
  friend bool operator==(const TreeUpdated&, const TreeUpdated&) = default;
};
struct TreeRemoved {
  std::string tree_id;
  friend bool operator==(const TreeRemoved&, const TreeRemoved&) = default;
};
struct EntityStateChanged {
  std::string world_id;
  std::string entity_id;
  JsonText state;  // as the reporting client sent it, held as its text
  friend bool operator==(const EntityStateChanged&, const EntityStateChanged&) = default;
};

}  // namespace world_delta

struct WorldDelta {
  using TerrainCornerHeightChanged = world_delta::TerrainCornerHeightChanged;
  using TileMaterialChanged = world_delta::TileMaterialChanged;
  using StructurePlaced = world_delta::StructurePlaced;
  using StructurePartUpdated = world_delta::StructurePartUpdated;
  using StructureRemoved = world_delta::StructureRemoved;
  using StructuresSnapshotChanged = world_delta::StructuresSnapshotChanged;
  using CavesSnapshotChanged = world_delta::CavesSnapshotChanged;
  using InventoryUpdated = world_delta::InventoryUpdated;
  using SkillsUpdated = world_delta::SkillsUpdated;
  using ItemPileSpawned = world_delta::ItemPileSpawned;
  using ItemPileRemoved = world_delta::ItemPileRemoved;
  using TreeUpdated = world_delta::TreeUpdated;
  using TreeRemoved = world_delta::TreeRemoved;
  using EntityStateChanged = world_delta::EntityStateChanged;

  // Alternatives in the order of their kinds; the index picks the tag. A
  // document field left unset is written as null, never left out.
  std::variant<TerrainCornerHeightChanged, TileMaterialChanged, StructurePlaced, StructurePartUpdated,
               StructureRemoved, StructuresSnapshotChanged, CavesSnapshotChanged, InventoryUpdated, SkillsUpdated,
               ItemPileSpawned, ItemPileRemoved, TreeUpdated, TreeRemoved, EntityStateChanged>
      value;
  friend bool operator==(const WorldDelta&, const WorldDelta&) = default;

  // The tag written under "kind" ("terrain_corner_height_changed" ...).
  std::string_view kind() const noexcept;

  // Appends the change as one object: "kind" first, then the fields in order.
  void serialize(std::string& out) const;
};

}  // namespace orvel::protocol
