// The list of available actions: the entries each kind of target offers, in
// order, with the reasons of the first failing checks, the differences from
// the rules, reach, and the fields copied from the definition rows.
#include "simulation/actions/availability.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules_test_support.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"

namespace orvel::simulation::actions {
namespace {

using protocol::AvailableActionDto;
using protocol::CardinalSide;
using protocol::TargetRef;
using testing::corner_target;
using testing::tile_target;

// An expected entry: its id and its reason, "" when enabled; kUnchecked
// where the action's family decides and its own tests say what.
struct Expected {
  std::string id;
  std::string reason;
};
// A reason of "*" makes the loop below compare only the entry's id and skip its reason and enabled
// flag.
const std::string kUnchecked = "*";

// One character looking at one target, with the entries the list must hold, in order.
struct Case {
  std::string name;
  std::string character_id;
  TargetRef target;
  std::vector<Expected> entries;
};

// Two chunk coordinates serve most cases: c00, where the characters stand, and hole, which the
// cases expect to be missing terrain, so its tiles report "No terrain" or "No tile".
std::vector<Case> cases() {
  const protocol::ChunkCoord c00{0, 0};
  const protocol::ChunkCoord hole{1, 1};
  const std::string u = kUnchecked;
  // Every tile target lists the same seven entries in this order; only the first three reasons
  // vary by case, and the four building and mining entries are left unchecked.
  const auto tile = [&](std::string pack, std::string flatten, std::string level) {
    return std::vector<Expected>{{"pack_ground", pack},      {"flatten_tile", flatten},       {"level_tile", level},
                                 {"build_scaffold", u},      {"open_mine", u},                {"plan_floor_scaffold", u},
                                 {"plan_ceiling_scaffold", u}};
  };
  // Sets every reason to "Too far away", so each entry is expected disabled whatever its own
  // checks would say; cases build entries with "" first and let this overwrite them.
  const auto far = [](std::vector<Expected> entries) {
    for (auto& entry : entries) entry.reason = "Too far away";
    return entries;
  };
  // Cases are grouped by target kind: tiles, corners, borders, cave walls, structure parts, piles
  // and entities. The "ghost" cases show that a character missing from the world is listed as out
  // of reach, not refused. The two hole cases show that a missing shovel is reported before
  // missing terrain.
  return {
      {"the standing tile", "worker", tile_target(c00, {3, 3}), tile("", "Already flat", "Not adjacent")},
      // A packed tile south of the worker, a step down on its far side.
      {"a packed tile", "worker", tile_target(c00, {3, 2}), tile("Cannot pack", "", "Needs dirt")},
      {"a rock tile", "worker", tile_target(c00, {2, 3}), tile("Cannot pack", "", "")},
      {"a tile of a missing chunk", "worker", tile_target(hole, {0, 0}), tile("No terrain", "No tile", "Not adjacent")},
      {"no shovel comes before the terrain", "idle", tile_target(hole, {0, 0}),
       tile("Requires shovel", "Requires shovel", "Requires shovel")},
      {"standing off the map", "outsider", tile_target(c00, {0, 3}), tile("", "", "No terrain")},
      {"standing in the hole", "holer", tile_target({1, 0}, {0, 3}), tile("", "Already flat", "No standing tile")},
      {"standing on a bumpy tile", "sloper", tile_target(c00, {2, 3}), tile("Cannot pack", "", "Stand on flat tile")},
      {"levelling into the hole", "rim", tile_target(hole, {0, 0}), tile("No terrain", "No tile", "No tile")},
      {"a level neighbour", "worker", tile_target({0, 1}, {3, 0}), tile("", "Already flat", "Already level")},
      {"a tile out of reach", "worker", tile_target({0, 1}, {0, 3}), far(tile("", "", ""))},
      {"a missing character", "ghost", tile_target(c00, {3, 3}), far(tile("", "", ""))},

      {"a corner", "worker", corner_target(c00, {3, 3}), {{"lower_corner", ""}, {"raise_corner", "Needs dirt"}}},
      {"a corner without a shovel", "idle", corner_target(c00, {3, 3}),
       {{"lower_corner", "Requires shovel"}, {"raise_corner", "Requires shovel"}}},
      {"a chunk's far corner", "worker", corner_target(c00, {4, 4}),
       {{"lower_corner", ""}, {"raise_corner", "Needs dirt"}}},
      {"a corner past the far corner", "worker", corner_target(c00, {5, 3}),
       {{"lower_corner", "No corner"}, {"raise_corner", "No corner"}}},
      {"a corner of a missing chunk", "worker", corner_target(hole, {0, 0}),
       {{"lower_corner", "No terrain"}, {"raise_corner", "No terrain"}}},
      {"a corner out of reach", "worker", corner_target({0, 1}, {0, 4}),
       {{"lower_corner", "Too far away"}, {"raise_corner", "Too far away"}}},

      {"a border", "worker", testing::border_target(c00, {3, 3}), {}},
      {"a border out of reach", "worker", testing::border_target({0, 1}, {0, 3}), {}},
      {"a cave wall", "worker", testing::cave_wall_target(c00, {3, 3}, CardinalSide::north),
       {{"mine_cave_wall", u}, {"mine_cave_wall_down", u}}},
      {"a cave wall out of reach", "worker", testing::cave_wall_target({0, 1}, {0, 3}, CardinalSide::south),
       far({{"mine_cave_wall", ""}, {"mine_cave_wall_down", ""}})},
      {"a wall side", "worker", testing::structure_part_target("wall_scaffold:3:3", "east"),
       {{"design_wall", u}, {"build_wall", u}, {"remove_scaffold", u}}},
      {"a floor", "worker", testing::structure_part_target("surface_scaffold:floor:3:3", "target"),
       {{"design_floor", u}, {"build_floor", u}, {"remove_scaffold", u}}},
      {"a ceiling far away", "worker", testing::structure_part_target("surface_scaffold:ceiling:7:7", "target"),
       far({{"design_floor", ""}, {"build_floor", ""}, {"remove_scaffold", ""}})},
      {"a structure part that does not parse", "worker", testing::structure_part_target("wall_scaffold:3:3", "up"),
       {}},
      {"a pile", "worker", testing::item_pile_target("pile"), {{"pick_up_item", u}}},
      {"a pile for a missing character", "ghost", testing::item_pile_target("pile"), far({{"pick_up_item", ""}})},
      {"a standing tree", "worker", testing::entity_target("standing_pine"), {{"fell_tree", u}}},
      {"a fallen tree", "worker", testing::entity_target("fallen_pine"), {{"chop_tree", u}}},
      {"a fallen tree for a missing character", "ghost", testing::entity_target("fallen_pine"), far({{"chop_tree", ""}})},
      {"a tree in another state", "worker", testing::entity_target("odd_pine"), {}},
      {"an entity that is no tree", "worker", testing::entity_target("player-1"), {}},
  };
}

// Every case is listed against the same shard, so the expectations assume that listing leaves the
// shard as it found it.
TEST(AvailableActions, EachKindOfTargetListsItsEntriesInOrder) {
  Shard shard(testing::rules_world(), nullptr);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<AvailableActionDto> listed = AvailableActions::perform(shard, {c.character_id, c.target});
    // ASSERT on the size keeps the index into c.entries in range for the loop below.
    ASSERT_EQ(listed.size(), c.entries.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].id, c.entries[i].id);
      if (c.entries[i].reason == kUnchecked) continue;
      EXPECT_EQ(listed[i].unavailable_reason, c.entries[i].reason) << listed[i].id;
      // enabled must hold exactly when the reason is empty; for example, "Already flat" on the
      // standing tile gives a disabled flatten_tile.
      EXPECT_EQ(listed[i].enabled, c.entries[i].reason.empty()) << listed[i].id;
    }
  }
}

TEST(AvailableActions, EntriesCarryTheirRowUnscaledAndOutOfReachOnlyChangesTheirState) {
  world::World world = testing::rules_world();
  // A skilled digger: the listed duration stays the row's base.
  world.characters.at("worker").skills["digging"].xp = 1000000.0f;
  Shard shard(std::move(world), nullptr);
  const auto near = AvailableActions::perform(shard, {"worker", corner_target({0, 0}, {3, 3})});
  ASSERT_EQ(near.size(), 2u);
  // The entry built directly from the lower_corner row, with no reason and enabled, must equal
  // what perform listed for the in-reach corner.
  AvailableActionDto lower = build_available_action("lower_corner", "", true);
  EXPECT_EQ(near[0], lower);
  EXPECT_EQ(lower.display_name, "Lower Corner");
  EXPECT_EQ(lower.toolbar_label, "Lower\nCorner");
  EXPECT_EQ(lower.duration_seconds, 2.0f);
  EXPECT_EQ(lower.stamina_cost, 4.0f);
  EXPECT_EQ(lower.minimum_stamina_to_start, 4.0f);
  EXPECT_EQ(lower.required_tool, "shovel");
  EXPECT_EQ(lower.inputs, std::vector<protocol::ItemStack>{});
  EXPECT_EQ(lower.outputs, (std::vector<protocol::ItemStack>{{"dirt", 1}}));

  // The corner at (0,4) of chunk (0,1) is out of the worker's reach. raise_corner there must equal
  // its row entry built with "Too far away" and disabled, so reach changes only the reason and the
  // flag.
  auto far = AvailableActions::perform(shard, {"worker", corner_target({0, 1}, {0, 4})});
  ASSERT_EQ(far.size(), 2u);
  EXPECT_EQ(far[1], build_available_action("raise_corner", "Too far away", false));
}

TEST(AvailableActions, BuiltEntriesKeepAReasonOnlyWhenDisabled) {
  // The design_wall row carries no tool and a zero duration; with enabled false, the reason given
  // is kept as it stands.
  const AvailableActionDto design = build_available_action("design_wall", "No scaffold", false);
  EXPECT_EQ(design.required_tool, std::nullopt);
  EXPECT_EQ(design.unavailable_reason, "No scaffold");
  EXPECT_EQ(design.duration_seconds, 0.0f);
  // With enabled true the reason "ignored" comes out as "", while the row's fields, four logs out
  // and 12 stamina, still come through.
  const AvailableActionDto chop = build_available_action("chop_tree", "ignored", true);
  EXPECT_TRUE(chop.enabled);
  EXPECT_EQ(chop.unavailable_reason, "");
  EXPECT_EQ(chop.outputs, (std::vector<protocol::ItemStack>{{"log", 4}}));
  EXPECT_EQ(chop.stamina_cost, 12.0f);
}

}  // namespace
}  // namespace orvel::simulation::actions
