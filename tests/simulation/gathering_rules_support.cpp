// The gathering rules' part of the rules fixture and of the refusal table.
#include "gathering_rules_support.hpp"

#include <utility>

#include <gtest/gtest.h>

#include "world/caves.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation::testing {

using protocol::CardinalSide;
using protocol::ChunkCoord;
using protocol::GridCoord;
using protocol::TargetRef;

// Besides chunk, tile and side, the wall id is carried as given, letting refusal cases name a wall
// that does not exist or belongs to another cell; the first field is always "local".
TargetRef named_cave_wall_target(ChunkCoord chunk, GridCoord local, CardinalSide side, const std::string& wall_id) {
  return TargetRef{TargetRef::CaveWall{"local", chunk, local, side, wall_id}};
}

// Flushing writes every queued row, and an empty queue afterwards is taken as a successful write.
// The world is then read back by its id and compared whole with ==, so any float field holding NaN
// makes the comparison fail. The ASSERT returns only from this helper, leaving the calling test to
// run on.
void expect_stored(Shard& shard) {
  shard.flush_pending();
  EXPECT_TRUE(shard.pending().empty()) << "the write failed";
  auto stored = shard.store().load(shard.world().world_id);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_TRUE(stored->world == shard.world());
}

// The cave system is built against the terrain already in the world passed in, since each entrance
// height is read from it.
void add_gathering_fixture(world::World& world) {
  world.characters.emplace("miner", character("miner", -1.0f, -1.0f,
                                              {{"pickaxe", 1}, {"axe", 1}, {"carving_knife", 1}}));

  world::CaveSystem caves;
  // Each entrance floor sits 2.15 below the mean terrain height of its own tile; the lambda reads
  // world by reference, so it sees the terrain as it is when called.
  const auto entrance_floor = [&](GridCoord tile) { return world::tile_mean_height(world, tile.x, tile.z) - 2.15f; };
  // cave-cell-000000: walls east, south and west (wall-1, -2, -3).
  caves.open_mine({2, 3}, CardinalSide::south, "miner", entrance_floor({2, 3}));
  // cave-cell-000001: walls north, east and west (wall-0, -1, -3).
  caves.open_mine({4, 3}, CardinalSide::north, "miner", entrance_floor({4, 3}));
  // Runs after both mines exist, since open_mine is what creates the walls. Opening wall-3 of the
  // first cell with progress set to its required amount makes it a fully mined wall, which the
  // cases mining the west wall of tile (2, 3), by side or by id, expect to be refused as
  // not_mineable.
  for (world::CaveWall& wall : caves.walls) {
    if (wall.wall_id == "cave-cell-000000-wall-3") {
      wall.state = world::CaveWallState::open;
      wall.progress = wall.required_progress;
    }
  }
  // The walls are set before the system is handed to the world, so the fixture holds them as
  // changed above.
  world.caves = world::WorldCaves(caves);
}

// Each case lists a name, the acting character, the action, the refusal code and message, and a
// last string that is empty for some cases. Several pairs show the order of checks: "idle" on
// rock_tile gets missing_tool rather than already_open, and "fell nothing without an axe" gets
// missing_tool rather than missing_tree, so the tool is checked before the target is looked up.
std::vector<RefusalCase> gathering_refusal_cases() {
  const ChunkCoord c00{0, 0};
  const ChunkCoord c10{1, 0};
  // No chunk exists at (1, 1), so a tile there is never rock and opening a mine on it is refused
  // as not_rock.
  const ChunkCoord hole{1, 1};
  // Tile (2, 3) already has a mine open, so the miner gets already_open here; the tile also serves
  // as a non-wall target for the mining cases.
  const TargetRef rock_tile = tile_target(c00, {2, 3});
  // The miner's own grass tile, used as a target of the wrong kind for the mining, forestry and
  // pick-up rules and as a plain target for crafting.
  const TargetRef miner_tile = tile_target(c00, {3, 3});
  // An existing wall of the first cell that the fixture does not open, so the cases using it fail
  // only for lacking a pickaxe.
  const TargetRef south_wall = cave_wall_target(c00, {2, 3}, CardinalSide::south);
  // The recipe id is known, so these cases fail on the tool or the materials: "idle" lacks the
  // tool, "ghost" has no character at all and gets the same refusal, and the miner passes the tool
  // check but holds no materials.
  const nlohmann::json shaft{{"recipe_id", "shaft"}};
  return {
      // open_mine
      {"open a mine on a corner", "miner", action("open_mine", corner_target(c00, {3, 3})), "invalid_target",
       "Opening a mine requires a tile target", ""},
      {"open a mine without a pickaxe", "idle", action("open_mine", rock_tile), "missing_tool",
       "Opening a mine requires a pickaxe", "Requires pickaxe"},
      {"open a mine on grass", "miner", action("open_mine", miner_tile), "not_rock",
       "Mine entrance requires a rock tile", "Requires rock tile"},
      {"open a mine in a missing chunk", "miner", action("open_mine", tile_target(hole, {0, 0})), "not_rock",
       "Mine entrance requires a rock tile", "Requires rock tile"},
      {"open a mine past the chunk's edge", "miner", action("open_mine", tile_target(c00, {4, 3})), "not_rock",
       "Mine entrance requires a rock tile", "Requires rock tile"},
      {"open a mine where one is open", "miner", action("open_mine", rock_tile), "already_open",
       "Mine is already open", "Mine already open"},

      // mine_cave_wall and mine_cave_wall_down
      {"mine a tile", "miner", action("mine_cave_wall", rock_tile), "invalid_target",
       "Mining requires a cave wall target", ""},
      {"mine down a tile", "miner", action("mine_cave_wall_down", rock_tile), "invalid_target",
       "Mining requires a cave wall target", ""},
      {"mine without a pickaxe", "idle", action("mine_cave_wall", south_wall), "missing_tool",
       "Mining requires a pickaxe", "Requires pickaxe"},
      {"mine down without a pickaxe", "idle", action("mine_cave_wall_down", south_wall), "missing_tool",
       "Mining requires a pickaxe", "Requires pickaxe"},
      {"mine the side an entrance has no wall on", "miner",
       action("mine_cave_wall", cave_wall_target(c00, {2, 3}, CardinalSide::north)), "not_mineable",
       "This cave wall cannot be mined", "Side wall"},
      {"mine an open wall", "miner", action("mine_cave_wall", cave_wall_target(c00, {2, 3}, CardinalSide::west)),
       "not_mineable", "This cave wall cannot be mined", "Side wall"},
      {"mine a tile without a cave", "miner",
       action("mine_cave_wall", cave_wall_target(c00, {3, 3}, CardinalSide::south)), "not_mineable",
       "This cave wall cannot be mined", "Side wall"},
      {"mine into a missing chunk", "miner",
       action("mine_cave_wall_down", cave_wall_target(c10, {0, 3}, CardinalSide::north)), "not_mineable",
       "This cave wall cannot be mined", "Side wall"},
      {"mine a wall id that names no wall", "miner",
       action("mine_cave_wall", named_cave_wall_target(c00, {2, 3}, CardinalSide::south, "no-such-wall")),
       "not_mineable", "This cave wall cannot be mined", "Side wall"},
      {"mine an open wall by its id", "miner",
       action("mine_cave_wall",
              named_cave_wall_target(c00, {2, 3}, CardinalSide::west, "cave-cell-000000-wall-3")),
       "not_mineable", "This cave wall cannot be mined", "Side wall"},
      // The wall exists and can be mined, but its cell is on tile (4, 3).
      {"mine by id a wall of another tile", "miner",
       action("mine_cave_wall", named_cave_wall_target(c00, {2, 3}, CardinalSide::west, "cave-cell-000001-wall-3")),
       "not_mineable", "This cave wall cannot be mined", "Side wall"},

      // fell_tree and chop_tree
      {"fell a tile", "miner", action("fell_tree", miner_tile), "invalid_target", "Cut tree requires a tree target",
       ""},
      {"fell without an axe", "idle", action("fell_tree", entity_target("standing_pine")), "missing_tool",
       "Cutting trees requires an axe", "Requires axe"},
      {"fell nothing without an axe", "idle", action("fell_tree", entity_target("player-7")), "missing_tool",
       "Cutting trees requires an axe", ""},
      {"fell a player", "miner", action("fell_tree", entity_target("player-7")), "missing_tree",
       "Tree does not exist", ""},
      {"fell a fallen tree", "miner", action("fell_tree", entity_target("fallen_pine")), "invalid_tree_state",
       "Tree is already cut", ""},
      {"fell a tree in another state", "miner", action("fell_tree", entity_target("odd_pine")), "invalid_tree_state",
       "Tree is already cut", ""},
      {"chop a tile", "miner", action("chop_tree", miner_tile), "invalid_target",
       "Chop tree requires a fallen tree target", ""},
      {"chop without an axe", "idle", action("chop_tree", entity_target("fallen_pine")), "missing_tool",
       "Chopping trees requires an axe", "Requires axe"},
      {"chop a player", "miner", action("chop_tree", entity_target("player-7")), "missing_tree",
       "Tree does not exist", ""},
      {"chop a standing tree", "miner", action("chop_tree", entity_target("standing_pine")), "invalid_tree_state",
       "Tree must be cut down first", ""},
      {"chop a tree in another state", "miner", action("chop_tree", entity_target("odd_pine")), "invalid_tree_state",
       "Tree must be cut down first", ""},

      // craft_item
      {"craft without params", "miner", action("craft_item", miner_tile), "missing_recipe",
       "Crafting recipe id is required", ""},
      {"craft without a recipe id", "miner", action("craft_item", miner_tile, nlohmann::json::object()),
       "missing_recipe", "Crafting recipe id is required", ""},
      {"craft a numbered recipe", "miner", action("craft_item", miner_tile, {{"recipe_id", 5}}), "missing_recipe",
       "Crafting recipe id is required", ""},
      {"craft a recipe id in capitals", "miner", action("craft_item", miner_tile, {{"recipe_id", "SHAFT"}}),
       "unknown_recipe", "Crafting recipe does not exist", ""},
      {"craft without the tool", "idle", action("craft_item", miner_tile, shaft), "missing_tool",
       "Crafting requires a tool", ""},
      {"craft as a missing character", "ghost", action("craft_item", miner_tile, shaft), "missing_tool",
       "Crafting requires a tool", ""},
      {"craft without the materials", "miner", action("craft_item", miner_tile, shaft), "missing_material",
       "Crafting requires materials", ""},

      // pick_up_item
      {"pick up a tile", "miner", action("pick_up_item", miner_tile), "invalid_target",
       "Pick up requires an item pile target", ""},
      {"pick up a missing pile", "miner", action("pick_up_item", item_pile_target("gone")), "missing_item_pile",
       "Item pile does not exist", "Missing item"},
  };
}

}  // namespace orvel::simulation::testing
