// The forestry rules performed: the fall direction a felled tree takes, a
// felled tree chopped into logs, the tree rows written and deleted. Their
// refusals are in the refusal harness.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "gathering_rules_support.hpp"
#include "rules_test_support.hpp"
#include "simulation/entity_values.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation {
namespace {

using protocol::ItemStack;
using protocol::WorldDelta;
using testing::action;
using testing::entity_target;
using testing::inventory_changed;
using testing::skill_changed;

// The one-axe stack handed to "cutter"; felling and chopping both check for an axe, and the chop
// test expects the axe to stay in the inventory afterwards.
const ItemStack kAxe{"axe", 1};

// Builds the only tree these tests use, always with id "oak-1-1"; only yaw and fall_yaw vary, so a
// test can build its expected tree from the same call and then change just state and fall_yaw.
protocol::TreeInstance standing_tree(float yaw, float fall_yaw) {
  protocol::TreeInstance tree;
  tree.tree_id = "oak-1-1";
  tree.species = "oak";
  tree.tile = {1, 1};
  tree.jitter = {0.25f, -0.5f};
  tree.yaw = yaw;
  tree.scale = 1.25f;
  tree.state = "standing";
  tree.fall_yaw = fall_yaw;
  return tree;
}

// The flat 2 × 2 world with one tree on tile (1, 1) and "cutter" beside it.
world::World forest_world(const protocol::TreeInstance& tree, std::vector<ItemStack> inventory) {
  world::World world = testing::flat_world(0);
  // Keyed by the tree's own id, which is the id the actions' entity target names.
  world.trees.emplace(tree.tree_id, tree);
  world.characters.emplace("cutter", testing::character("cutter", -5.0f, -3.0f, std::move(inventory)));
  return world;
}

// A fall_yaw equal to 0 counts as no direction, and -0.0f compares equal to 0, so both cases get
// yaw plus a quarter turn: 0.5f + π/2 in float arithmetic, written as 2.0707965f. Any other
// fall_yaw, negative or NaN, is kept as the fallen direction.
TEST(FellTree, TheTreeFallsAQuarterTurnFromItsYawUnlessItHasADirection) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    float yaw, fall_yaw, fallen_yaw;
  };
  const std::vector<Case> cases{
      {"no direction yet", 0.5f, 0.0f, 2.0707965f},
      {"negative zero is no direction", 0.5f, -0.0f, 2.0707965f},
      {"a direction already chosen", 0.5f, 1.0f, 1.0f},
      {"a negative direction", 0.5f, -2.0f, -2.0f},
      {"a NaN direction is kept", 0.5f, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // NaN cases therefore run on a shard without a store and skip the stored-world comparison at
    // the end of the loop.
    const bool stored_exactly = !std::isnan(c.fall_yaw);  // a stored NaN comes back as another value
    protocol::TreeInstance expected = standing_tree(c.yaw, c.fall_yaw);
    expected.state = "fallen";
    expected.fall_yaw = c.fallen_yaw;

    world::World world = forest_world(standing_tree(c.yaw, c.fall_yaw), {kAxe});
    std::optional<testing::ShardOnDisk> disk;
    std::optional<Shard> plain;
    if (stored_exactly) {
      disk.emplace(std::move(world));
    } else {
      plain.emplace(std::move(world), nullptr);
    }
    // Exactly one of the two optionals is engaged, so both kinds of shard share the rest of the
    // loop.
    Shard& shard = disk ? disk->shard() : *plain;

    testing::LogCapture log;
    const ActionOutcome outcome = RequestAction::perform(shard, {"cutter", action("fell_tree", entity_target("oak-1-1"))});
    ASSERT_TRUE(outcome.response.ok);
    // Exactly two deltas: the tree update and the woodcutting skill change checked below.
    ASSERT_EQ(outcome.world_deltas.size(), 2u);
    const protocol::TreeInstance& fallen = shard.world().trees.at("oak-1-1");
    EXPECT_EQ(fallen.state, "fallen");
    // NaN never equals itself, so the whole-tree and whole-outcome comparisons would fail for a
    // kept NaN; only the state and the NaN itself are checked.
    if (std::isnan(c.fallen_yaw)) {
      EXPECT_TRUE(std::isnan(fallen.fall_yaw));
    } else {
      EXPECT_EQ(fallen, expected);
      EXPECT_EQ(outcome, ActionOutcome::success({WorldDelta{WorldDelta::TreeUpdated{tree_value(expected)}},
                                                 skill_changed("cutter", "woodcutting", 1.5f)}));
    }
    EXPECT_TRUE(log.matching({"orvel_simulation::actions::"}).empty()) << "forestry logs nothing of its own";
    if (stored_exactly) testing::expect_stored(shard);
  }
}

// Felling first is required, since chop_tree refuses a standing tree; storing after the fell means
// the store check after chopping covers only the chop's own changes.
TEST(ChopTree, AFelledTreeBecomesFourLogsAndLeavesTheStore) {
  testing::ShardOnDisk disk(forest_world(standing_tree(0.5f, 0.0f), {{"log", 3}, kAxe}));
  Shard& shard = disk.shard();
  const auto target = entity_target("oak-1-1");

  ASSERT_TRUE(RequestAction::perform(shard, {"cutter", action("fell_tree", target)}).response.ok);
  testing::expect_stored(shard);

  testing::LogCapture log;
  const ActionOutcome chopped = RequestAction::perform(shard, {"cutter", action("chop_tree", target)});
  // The logs join the stack already held; 1.5 from felling and 2.0 from chopping.
  EXPECT_EQ(chopped, ActionOutcome::success({WorldDelta{WorldDelta::TreeRemoved{"oak-1-1"}},
                                             inventory_changed("cutter", {{"log", 7}, kAxe}),
                                             skill_changed("cutter", "woodcutting", 3.5f)}));
  EXPECT_TRUE(log.matching({"orvel_simulation::actions::"}).empty());
  // The tree leaves the world map rather than changing state again, so the store round trip must
  // show the deletion too.
  EXPECT_FALSE(shard.world().trees.contains("oak-1-1"));
  testing::expect_stored(shard);

  // The tree is gone: an entity naming nothing is in reach, and the rule
  // finds no tree.
  EXPECT_EQ(RequestAction::perform(shard, {"cutter", action("chop_tree", target)}),
            ActionOutcome::refusal("missing_tree", "Tree does not exist"));
  // A refusal queues no rows to write.
  EXPECT_TRUE(shard.pending().empty());
}

// Each state lists exactly one action: a standing tree offers fell_tree, a fallen one chop_tree,
// both enabled because the cutter holds an axe.
TEST(ForestryAvailability, ATreeOffersTheActionOfItsState) {
  Shard shard(forest_world(standing_tree(0.5f, 0.0f), {kAxe}), nullptr);
  const auto target = entity_target("oak-1-1");
  auto listed = AvailableActions::perform(shard, {"cutter", target});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "fell_tree");
  EXPECT_TRUE(listed[0].enabled);
  ASSERT_TRUE(RequestAction::perform(shard, {"cutter", action("fell_tree", target)}).response.ok);
  listed = AvailableActions::perform(shard, {"cutter", target});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "chop_tree");
  EXPECT_TRUE(listed[0].enabled);
}

}  // namespace
}  // namespace orvel::simulation
