// Crafting and picking up performed: a recipe's inputs taken and outputs
// given in recipe order, the whole change refused when the stacks cover the
// inputs one by one but not together, a pile's stacks merged in order, and
// the character and pile rows that reach the store. Their other refusals
// are in the refusal harness.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "gathering_rules_support.hpp"
#include "rules_test_support.hpp"
#include "simulation/recipes.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation {
namespace {

using nlohmann::json;
using protocol::ItemStack;
using protocol::TargetRef;
using protocol::WorldDelta;
using testing::action;
using testing::inventory_changed;
using testing::skill_changed;
using testing::tile_target;

// A tile target for the crafting requests. The cases below succeed with a pile target and with a
// distant tile as well, so crafting's outcome does not depend on this value.
const TargetRef kNearTile = tile_target({0, 0}, {1, 1});

// Request params holding only recipe_id. The duration tests show that a number id, or an id in
// other letter case, finds no recipe.
json recipe(const std::string& id) { return json{{"recipe_id", id}}; }

// A flat world with a single character, "crafter", holding the given stacks in order. Any other
// character id, such as "ghost", is absent from this world.
world::World crafter_world(std::vector<ItemStack> inventory) {
  world::World world = testing::flat_world(0);
  world.characters.emplace("crafter", testing::character("crafter", -5.0f, -5.0f, std::move(inventory)));
  return world;
}

// A request is sent as character_id, which need not be "crafter". The expected outcome is compared
// whole, so the deltas, their order and any refusal code and text must all match.
struct CraftCase {
  std::string name;
  std::string character_id;
  std::vector<ItemStack> inventory;  // of "crafter"
  protocol::ActionRequest request;
  ActionOutcome expected;
};

// Runs each case on its own shard: a success is stored; a refusal leaves
// the world, the pending rows and the store as they were.
void run_craft_cases(const std::vector<CraftCase>& cases) {
  for (const CraftCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own shard on disk, so stored rows from one case never carry into the
    // next.
    testing::ShardOnDisk disk(crafter_world(c.inventory));
    Shard& shard = disk.shard();
    // A copy of the world taken before the request, so a refusal can be shown to have left it
    // unchanged.
    const world::World before = shard.world();
    // The capture opens before perform. Exactly one line, the request itself, is expected whether
    // crafting succeeds or is refused.
    testing::LogCapture log;
    EXPECT_EQ(RequestAction::perform(shard, {c.character_id, c.request}), c.expected);
    EXPECT_EQ(log.lines().size(), 1u) << "crafting logs nothing beyond the request";
    // On success the store is checked against the shard, and the refusal checks that follow are
    // skipped.
    if (c.expected.response.ok) {
      testing::expect_stored(shard);
      continue;
    }
    EXPECT_TRUE(shard.pending().empty());
    EXPECT_TRUE(shard.world() == before);
    // Flushing and then reloading shows that a refusal queued nothing for the store: the stored
    // world still equals the copy taken before the request.
    shard.flush_pending();
    auto stored = shard.store().load(shard.world().world_id);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_TRUE(stored->world == before);
  }
}

// The expected success: an inventory change carrying the crafter's whole inventory after crafting,
// then a carpentry skill change of 1.0. The same carpentry change is expected for every recipe in
// this file.
ActionOutcome crafted(std::vector<ItemStack> inventory) {
  return ActionOutcome::success(
      {inventory_changed("crafter", std::move(inventory)), skill_changed("crafter", "carpentry", 1.0f)});
}

const ActionOutcome kMissingTool = ActionOutcome::refusal("missing_tool", "Crafting requires a tool");
const ActionOutcome kMissingMaterial = ActionOutcome::refusal("missing_material", "Crafting requires materials");

// The shaft and bundle recipes need this as a tool. It stays in the inventory after crafting, and
// without it the shaft is refused with missing_tool.
const ItemStack kKnife{"carving_knife", 1};

TEST(CraftItem, TheShippedShaftRecipe) {
  RecipeRegistry::global().reset_for_testing();  // the built-in list on first read
  const auto shaft = [](TargetRef target) { return action("craft_item", std::move(target), recipe("shaft")); };
  // Trace of the first case: the single log is used up and its stack disappears, the knife keeps
  // its place, and the new shaft stack is added at the end. In "a shaft stack grows", the shaft
  // stack goes from 2 to 3 and the logs from 3 to 2, each in place.
  run_craft_cases({
      {"knife and log", "crafter", {kKnife, {"log", 1}}, shaft(kNearTile), crafted({kKnife, {"shaft", 1}})},
      {"a shaft stack grows", "crafter", {{"shaft", 2}, {"log", 3}, kKnife}, shaft(kNearTile),
       crafted({{"shaft", 3}, {"log", 2}, kKnife})},
      {"the target is not looked at", "crafter", {kKnife, {"log", 1}},
       shaft(testing::item_pile_target("somewhere")), crafted({kKnife, {"shaft", 1}})},
      {"nor its distance", "crafter", {kKnife, {"log", 1}}, shaft(tile_target({7, 7}, {0, 0})),
       crafted({kKnife, {"shaft", 1}})},
      {"without the knife", "crafter", {{"log", 1}}, shaft(kNearTile), kMissingTool},
      {"without the log", "crafter", {kKnife}, shaft(kNearTile), kMissingMaterial},
  });
}

// Replaces the registry with two test recipes for this suite only. Teardown resets it so later
// suites see the built-in list again.
class CraftItemOfRecipes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RecipeRegistry::global().reset_for_testing();
    RecipeDefinition splint;  // one id in two input entries
    splint.id = "splint";
    splint.display_name = "Splint";
    splint.inputs = {{"log", 1}, {"log", 1}};
    splint.outputs = {{"splint", 1}};
    RecipeDefinition bundle;  // inputs and outputs taken and given in order
    bundle.id = "bundle";
    bundle.display_name = "Bundle";
    bundle.required_tool = "carving_knife";
    bundle.inputs = {{"log", 2}, {"rope", 1}};
    bundle.outputs = {{"bundle", 1}, {"shavings", 2}};
    ASSERT_TRUE(RecipeRegistry::global().install({splint, bundle}));
  }
  static void TearDownTestSuite() { RecipeRegistry::global().reset_for_testing(); }
};

// Traces: with one log, each splint entry of 1 is covered on its own, but together they need 2, so
// missing_material. With three logs, 2 are taken and a log stack of 1 stays ahead of the new
// splint. For the bundle, the rope and log stacks are emptied and removed, shavings 5 + 2 = 7
// grows in place, and the bundle goes last. Two separate log stacks of 1 are refused. "ghost" is
// refused for materials, since splint needs no tool.
TEST_F(CraftItemOfRecipes, TheWholeChangeIsWorkedOutBeforeAnythingMoves) {
  const auto craft = [](const std::string& id) { return action("craft_item", kNearTile, recipe(id)); };
  run_craft_cases({
      // Each entry alone is covered by the one log; both together are not.
      {"an id named twice, one log", "crafter", {{"log", 1}, kKnife}, craft("splint"), kMissingMaterial},
      {"an id named twice, two logs", "crafter", {{"log", 2}, kKnife}, craft("splint"),
       crafted({kKnife, {"splint", 1}})},
      {"an id named twice, three logs", "crafter", {{"log", 3}}, craft("splint"),
       crafted({{"log", 1}, {"splint", 1}})},
      {"no tool needed, none held", "crafter", {{"log", 2}}, craft("splint"), crafted({{"splint", 1}})},
      {"inputs in order, outputs in order", "crafter", {{"rope", 1}, {"log", 2}, kKnife, {"shavings", 5}},
       craft("bundle"), crafted({kKnife, {"shavings", 7}, {"bundle", 1}})},
      {"the second input missing", "crafter", {{"log", 2}, kKnife}, craft("bundle"), kMissingMaterial},
      {"two logs in no single stack", "crafter", {{"log", 1}, {"log", 1}, {"rope", 1}, kKnife}, craft("bundle"),
       kMissingMaterial},
      {"a missing character holds nothing", "ghost", {}, craft("splint"), kMissingMaterial},
  });
}

// The pile's stacks, the crafter's inventory before pick-up, and the inventory expected after it.
struct PickUpCase {
  std::string name;
  std::vector<ItemStack> pile;
  std::vector<ItemStack> inventory;
  std::vector<ItemStack> after;
};

TEST(PickUpItem, ThePilesStacksMergeInOrderAndThePileLeavesTheStore) {
  // In the second case, dirt is new and goes last, log 1 + 3 = 4 grows in place, and rope is added
  // after dirt. So the result is log 4, axe, dirt 2, rope 1.
  const std::vector<PickUpCase> cases{
      {"logs join, dirt comes at the end", {{"log", 3}, {"dirt", 2}}, {{"log", 1}}, {{"log", 4}, {"dirt", 2}}},
      {"in the pile's order", {{"dirt", 2}, {"log", 3}, {"rope", 1}}, {{"log", 1}, {"axe", 1}},
       {{"log", 4}, {"axe", 1}, {"dirt", 2}, {"rope", 1}}},
      {"an empty pile", {}, {{"axe", 1}}, {{"axe", 1}}},
      {"into an empty inventory", {{"log", 2}}, {}, {{"log", 2}}},
  };
  for (const PickUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    world::World world = crafter_world(c.inventory);
    protocol::ItemPile pile;
    pile.item_pile_id = "pile-1";
    pile.items = c.pile;
    pile.position = {-4.0f, 0.0f, -4.0f};
    world.item_piles.emplace(pile.item_pile_id, pile);
    testing::ShardOnDisk disk(std::move(world));
    Shard& shard = disk.shard();

    const auto pick_up = action("pick_up_item", testing::item_pile_target("pile-1"));
    testing::LogCapture log;
    // The pile removal is expected before the inventory change. The outcome is compared whole, so
    // the order of the deltas matters.
    EXPECT_EQ(RequestAction::perform(shard, {"crafter", pick_up}),
              ActionOutcome::success({WorldDelta{WorldDelta::ItemPileRemoved{"pile-1"}},
                                      inventory_changed("crafter", c.after)}));
    EXPECT_EQ(log.lines().size(), 1u) << "picking up logs nothing beyond the request";
    EXPECT_TRUE(shard.world().item_piles.empty());
    testing::expect_stored(shard);

    // A missing pile is in reach; the rule refuses it.
    EXPECT_EQ(RequestAction::perform(shard, {"crafter", pick_up}),
              ActionOutcome::refusal("missing_item_pile", "Item pile does not exist"));
    // A refused second pick-up queues nothing for the store.
    EXPECT_TRUE(shard.pending().empty());
  }
}

}  // namespace
}  // namespace orvel::simulation
