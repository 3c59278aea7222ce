// The rules fixture and its table of refusals.
#include "rules_test_support.hpp"

#include <stdexcept>
#include <tuple>
#include <utility>

#include "character_test_support.hpp"
#include "protocol/json_reader.hpp"
#include "gathering_rules_support.hpp"
#include "simulation/skills.hpp"
#include "simulation/terrain_edits.hpp"

namespace orvel::simulation::testing {

using protocol::CardinalSide;
using protocol::ChunkCoord;
using protocol::GridCoord;
using protocol::ItemStack;
using protocol::TargetRef;
using protocol::WorldDelta;

TargetRef tile_target(ChunkCoord chunk, GridCoord local) { return TargetRef{TargetRef::Tile{"local", chunk, local}}; }
TargetRef corner_target(ChunkCoord chunk, GridCoord local) {
  return TargetRef{TargetRef::Corner{"local", chunk, local}};
}
TargetRef border_target(ChunkCoord chunk, GridCoord local) {
  return TargetRef{TargetRef::Border{"local", chunk, local, protocol::BorderAxis::x}};
}
TargetRef cave_wall_target(ChunkCoord chunk, GridCoord local, CardinalSide side) {
  return TargetRef{TargetRef::CaveWall{"local", chunk, local, side, std::nullopt}};
}
TargetRef structure_part_target(const std::string& structure_id, const std::string& part_id) {
  return TargetRef{TargetRef::StructurePart{"local", structure_id, part_id}};
}
TargetRef item_pile_target(const std::string& item_pile_id) {
  return TargetRef{TargetRef::ItemPile{"local", item_pile_id}};
}
TargetRef entity_target(const std::string& entity_id) { return TargetRef{TargetRef::Entity{"local", entity_id}}; }

protocol::ActionRequest action(const std::string& action_id, TargetRef target, nlohmann::json params) {
  return protocol::ActionRequest{action_id, std::move(target), protocol::JsonText::of_value(params)};
}

protocol::CharacterState character(const std::string& id, float x, float z, std::vector<ItemStack> inventory) {
  protocol::CharacterState state;
  state.character_id = id;
  state.position = {x, 0.0f, z};
  state.inventory = std::move(inventory);
  return state;
}

WorldDelta corner_changed(ChunkCoord chunk, GridCoord corner, std::int32_t height) {
  return WorldDelta{WorldDelta::TerrainCornerHeightChanged{chunk, corner, height}};
}
WorldDelta material_changed(ChunkCoord chunk, GridCoord tile, const std::string& material) {
  return WorldDelta{WorldDelta::TileMaterialChanged{chunk, tile, material}};
}
WorldDelta inventory_changed(const std::string& character_id, std::vector<ItemStack> items) {
  return WorldDelta{WorldDelta::InventoryUpdated{character_id, std::move(items)}};
}
WorldDelta skill_changed(const std::string& character_id, const std::string& skill_id, float xp) {
  return WorldDelta{WorldDelta::SkillsUpdated{
      character_id,
      {protocol::SkillSummary{skill_id, std::string(skill_display_name(skill_id)), xp, skill_level(xp)}}}};
}

void set_material(world::World& world, ChunkCoord chunk, GridCoord tile, const std::string& material) {
  world::TerrainChunk& stored = world.chunks.at(chunk);
  stored.tile_materials.at(static_cast<std::size_t>(tile.z * 4 + tile.x)) = material;
}

namespace {

// Every stored copy of world corner (x, z) at `height`.
void set_corner(world::World& world, std::int32_t x, std::int32_t z, std::int32_t height) {
  std::vector<WorldDelta> ignored;
  set_world_corner_height(world, x, z, height, ignored);
}

const ItemStack kShovel{"shovel", 1};

}  // namespace

world::World rules_world() {
  world::World world = flat_world(0);
  // A hole in the map beside the middle, so that missing chunks are in reach.
  world.chunks.erase(ChunkCoord{1, 1});
  set_material(world, {0, 0}, {2, 3}, "rock");
  set_material(world, {0, 0}, {3, 2}, "packed_dirt");
  // Tile (2, 2) is bumpy: one corner a step up.
  set_corner(world, 2, 2, 1);
  // Tile (3, 2), south of the worker's tile, has its far corners a step down.
  set_corner(world, 3, 2, -1);
  set_corner(world, 4, 2, -1);
  // Tile (1, 4) has corners beyond single precision's exact integers: its
  // flattening remainder is negative.
  set_corner(world, 1, 4, 16777217);
  set_corner(world, 2, 4, 16777217);
  set_corner(world, 1, 5, 16777217);
  set_corner(world, 2, 5, 16777218);

  add_building_fixture(world);

  // Trees beside the worker, one in each state the rules know and one not.
  for (auto [id, x, z, state] : {std::tuple{"standing_pine", 3, 4, "standing"}, std::tuple{"fallen_pine", 2, 4, "fallen"},
                                 std::tuple{"odd_pine", 4, 2, "burning"}}) {
    protocol::TreeInstance tree;
    tree.tree_id = id;
    tree.species = "pine";
    tree.tile = {x, z};
    tree.state = state;
    world.trees.emplace(tree.tree_id, tree);
  }
  // A pile beside the worker.
  protocol::ItemPile pile;
  pile.item_pile_id = "pile";
  pile.items = {{"log", 3}, {"dirt", 2}};
  pile.position = {-1.0f, 0.0f, 1.0f};
  world.item_piles.emplace(pile.item_pile_id, pile);

  for (auto state : {
           // On flat tile (3, 3), beside the hole.
           character("worker", -1.0f, -1.0f, {kShovel}),
           character("idle", -1.0f, -1.0f),
           // West of the map's edge, within reach of tile (0, 3).
           character("outsider", -8.5f, -1.0f, {kShovel}),
           // Exactly on the map's east edge, beside tile (7, 3).
           character("edger", 8.0f, -1.0f, {kShovel}),
           // On tile (4, 4), in the hole.
           character("holer", 1.0f, 1.0f, {kShovel}),
           // On tile (4, 3), beside the hole.
           character("rim", 1.0f, -1.0f, {kShovel}),
           // On the bumpy tile (2, 2).
           character("sloper", -3.0f, -3.0f, {kShovel}),
       }) {
    world.characters.emplace(state.character_id, state);
  }
  add_gathering_fixture(world);
  return world;
}

std::vector<RefusalCase> refusal_cases() {
  const ChunkCoord c00{0, 0};
  const ChunkCoord c10{1, 0};
  const ChunkCoord c01{0, 1};
  const ChunkCoord hole{1, 1};
  const std::string kTerraforming = "orvel_simulation::actions::terraforming: ";
  const TargetRef worker_tile = tile_target(c00, {3, 3});
  const TargetRef worker_corner = corner_target(c00, {3, 3});
  std::vector<RefusalCase> cases{
      // The pre-check and the dispatch.
      {"id in other case", "worker", action("Pack_Ground", worker_tile), "unknown_action", "Unknown action", ""},
      {"id with a trailing blank", "worker", action("pack_ground ", worker_tile), "unknown_action", "Unknown action",
       ""},
      {"unknown id of a missing character", "ghost", action("dig", worker_tile), "unknown_action", "Unknown action",
       ""},
      {"missing character", "ghost", action("pack_ground", worker_tile), "missing_character",
       "Character does not exist", "Too far away"},
      {"target out of reach", "worker", action("pack_ground", tile_target(c01, {0, 3})), "target_out_of_range",
       "Target is too far away", "Too far away"},

      // pack_ground
      {"pack a corner", "worker", action("pack_ground", worker_corner), "invalid_target",
       "Pack ground requires a tile target", "",
       kTerraforming + "pack_ground rejected: invalid target"},
      {"pack in a missing chunk", "worker", action("pack_ground", tile_target(hole, {0, 0})), "missing_chunk",
       "Target chunk does not exist", "No terrain",
       kTerraforming + "pack_ground rejected: missing chunk chunk_x=1 chunk_z=1"},
      {"pack a tile past the chunk's edge", "worker", action("pack_ground", tile_target(c00, {4, 3})), "missing_tile",
       "Target tile does not exist", "No tile",
       kTerraforming + "pack_ground rejected: missing tile chunk_x=0 chunk_z=0 tile_x=4 tile_z=3"},
      {"pack rock", "worker", action("pack_ground", tile_target(c00, {2, 3})), "not_packable",
       "Target tile cannot be packed", "Cannot pack",
       kTerraforming + "pack_ground rejected: material cannot be packed chunk_x=0 chunk_z=0 tile_x=2 tile_z=3 material=\"rock\""},
      {"pack packed dirt", "worker", action("pack_ground", tile_target(c00, {3, 2})), "not_packable",
       "Target tile cannot be packed", "Cannot pack",
       kTerraforming + "pack_ground rejected: material cannot be packed chunk_x=0 chunk_z=0 tile_x=3 tile_z=2 material=\"packed_dirt\""},

      // flatten_tile
      {"flatten a corner", "worker", action("flatten_tile", worker_corner), "invalid_target",
       "Flattening requires a tile target", "",
       kTerraforming + "flatten_tile rejected: invalid target"},
      {"flatten in a missing chunk", "worker", action("flatten_tile", tile_target(hole, {0, 0})), "missing_tile",
       "Target tile does not exist", "No tile",
       kTerraforming + "flatten_tile rejected: missing tile corners chunk_x=1 chunk_z=1 tile_x=0 tile_z=0"},
      {"flatten in a missing chunk without a shovel", "idle", action("flatten_tile", tile_target(hole, {0, 0})),
       "missing_tile", "Target tile does not exist", "Requires shovel",
       kTerraforming + "flatten_tile rejected: missing tile corners chunk_x=1 chunk_z=1 tile_x=0 tile_z=0"},
      {"flatten without a shovel", "idle", action("flatten_tile", tile_target(c00, {2, 2})), "missing_tool",
       "Flattening requires a shovel", "Requires shovel"},
      {"flatten a flat tile", "worker", action("flatten_tile", worker_tile), "already_flat",
       "Target tile is already flat", "Already flat",
       kTerraforming + "flatten_tile rejected: tile is already flat chunk_x=0 chunk_z=0 tile_x=3 tile_z=3"},
      {"flatten with a negative remainder and no dirt", "worker", action("flatten_tile", tile_target(c01, {1, 0})),
       "missing_material", "Flattening requires dirt", "Needs dirt"},

      // level_tile
      {"level a corner", "worker", action("level_tile", worker_corner), "invalid_target",
       "Level requires a tile target", "",
       kTerraforming + "level_tile rejected: invalid target"},
      {"level without a shovel", "idle", action("level_tile", tile_target(c00, {3, 2})), "missing_tool",
       "Leveling requires a shovel", "Requires shovel"},
      {"level from off the map", "outsider", action("level_tile", tile_target(c00, {0, 3})), "invalid_position",
       "Character is not standing on terrain", "No terrain"},
      {"level from the map's far edge", "edger", action("level_tile", tile_target(c10, {3, 3})), "invalid_position",
       "Character is not standing on terrain", "No terrain"},
      {"level the standing tile", "worker", action("level_tile", worker_tile), "not_adjacent",
       "Level target must be adjacent", "Not adjacent"},
      {"level a diagonal tile", "worker", action("level_tile", tile_target(c00, {2, 2})), "not_adjacent",
       "Level target must be adjacent", "Not adjacent"},
      {"level from the hole", "holer", action("level_tile", tile_target(c10, {0, 3})), "missing_tile",
       "Standing tile does not exist", "No standing tile"},
      {"level from a bumpy tile", "sloper", action("level_tile", tile_target(c00, {2, 3})), "standing_tile_not_flat",
       "Stand on a flat tile", "Stand on flat tile"},
      {"level into the hole", "rim", action("level_tile", tile_target(hole, {0, 0})), "missing_tile",
       "Target tile does not exist", "No tile"},
      {"level a level tile", "worker", action("level_tile", tile_target(c01, {3, 0})), "already_level",
       "Target tile is already level", "Already level"},
      {"level a low tile without dirt", "worker", action("level_tile", tile_target(c00, {3, 2})), "missing_material",
       "Leveling requires dirt", "Needs dirt"},

      // raise_corner and lower_corner
      {"raise a tile", "worker", action("raise_corner", worker_tile), "invalid_target",
       "Terraforming requires a corner target", "",
       kTerraforming + "change_corner_height rejected: invalid target"},
      {"lower a tile", "worker", action("lower_corner", worker_tile), "invalid_target",
       "Terraforming requires a corner target", "",
       kTerraforming + "change_corner_height rejected: invalid target"},
      {"raise without a shovel", "idle", action("raise_corner", worker_corner), "missing_tool",
       "Terraforming requires a shovel", "Requires shovel"},
      {"lower in a missing chunk", "worker", action("lower_corner", corner_target(hole, {0, 0})), "missing_chunk",
       "Target chunk does not exist", "No terrain",
       kTerraforming + "change_corner_height rejected: missing chunk chunk_x=1 chunk_z=1"},
      {"lower past the chunk's far edge", "worker", action("lower_corner", corner_target(c00, {5, 3})),
       "missing_corner", "Target corner does not exist", "No corner",
       kTerraforming + "change_corner_height rejected: missing corner chunk_x=0 chunk_z=0 corner_x=5 corner_z=3"},
      {"raise without dirt", "worker", action("raise_corner", worker_corner), "missing_material",
       "Raising a corner requires dirt", "Needs dirt"},
  };
  for (RefusalCase& c : building_refusal_cases()) cases.push_back(std::move(c));
  for (RefusalCase& gathering : gathering_refusal_cases()) cases.push_back(std::move(gathering));
  return cases;
}

nlohmann::json json_value(std::string_view text) {
  auto value = protocol::parse_value(text);
  if (!value) throw std::invalid_argument("test JSON does not read: " + value.error().message);
  return std::move(*value);
}

}  // namespace orvel::simulation::testing
