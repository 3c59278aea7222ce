// The action definition table and the duration of a request: the skill
// factor by level, the client-completed shortcut, crafting by recipe, and
// the quiet answers for everything without a timing basis.
#include "simulation/actions/definitions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "rules_test_support.hpp"
#include "simulation/actions/table.hpp"
#include "simulation/recipes.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation::actions {
namespace {

using testing::action;
using testing::tile_target;

// Used as an experience value to show that NaN counts as no experience.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every action but crafting and the structures document shows clients a
// display; a display is found by the exact id only.
TEST(ActionDefinitions, EveryListedActionHasADisplayFoundByExactIdOnly) {
  // Every other row's lookup must return a pointer to that row's own display, not merely an equal
  // one.
  const std::set<std::string_view> without_display{"craft_item", "sync_structures"};
  for (const ActionRow& row : action_table()) {
    EXPECT_EQ(action_definition(row.id) == nullptr, without_display.contains(row.id)) << row.id;
    if (row.display) {
      EXPECT_EQ(action_definition(row.id), &*row.display) << row.id;
    }
  }
  // Lookup is exact. Other letter case, surrounding spaces, a hyphen, the empty id and an unknown
  // id all return null.
  for (const char* id : {"Pack_Ground", "pack_ground ", " pack_ground", "PACK_GROUND", "pack-ground", "", "dance"}) {
    EXPECT_EQ(action_definition(id), nullptr) << id;
  }
}

// Every other label is the display name with each space turned into a newline. The three listed
// ids instead have a label containing neither a space nor a newline.
TEST(ActionDefinitions, LabelsAreTheDisplayNameOnTwoLinesWithThreeOneWordExceptions) {
  const std::set<std::string_view> one_word{"flatten_tile", "level_tile", "mine_cave_wall"};
  for (const ActionRow& row : action_table()) {
    if (!row.display) continue;
    if (one_word.contains(row.id)) {
      EXPECT_EQ(row.display->toolbar_label.find_first_of(" \n"), std::string_view::npos) << row.id;
      continue;
    }
    std::string expected(row.display->display_name);
    std::replace(expected.begin(), expected.end(), ' ', '\n');
    EXPECT_EQ(row.display->toolbar_label, expected) << row.id;
  }
  EXPECT_EQ(action_definition("level_tile")->toolbar_label, "Level");
  EXPECT_EQ(action_definition("mine_cave_wall")->toolbar_label, "Mine");
}

TEST(ActionDefinitions, ItemListsCopyIntoStacksInOrder) {
  using protocol::ItemStack;
  struct Case {
    const char* id;
    std::vector<ItemStack> inputs, outputs;
  };
  // Inputs and outputs come out as stacks in table order. An action may have no inputs, no
  // outputs, or neither, as open_mine has.
  const std::vector<Case> cases{
      {"flatten_tile", {{"dirt", 1}}, {{"dirt", 1}}},
      {"lower_corner", {}, {{"dirt", 1}}},
      {"raise_corner", {{"dirt", 1}}, {}},
      {"build_wall", {{"log", 1}}, {}},
      {"chop_tree", {}, {{"log", 4}}},
      {"open_mine", {}, {}},
  };
  for (const Case& c : cases) {
    const ActionDefinition* row = action_definition(c.id);
    ASSERT_NE(row, nullptr) << c.id;
    EXPECT_EQ(definition_inputs(*row), c.inputs) << c.id;
    EXPECT_EQ(definition_outputs(*row), c.outputs) << c.id;
  }
}

// The factor of each level, reached through a character's experience.
// Bases that are powers of two scale exactly, so the expected seconds are
// the base times the factor the level gives.
TEST(ActionDuration, ScalesTheBaseByTheLevelOfTheRowsSkill) {
  struct Level {
    float xp;
    float factor;
  };
  // The pairs trace as follows. 100 × 31² = 96100 is the first experience at level 32. Each level
  // from 2 takes 0.01 off the factor, which bottoms out at 0.7. Level 31, at 1 − 0.30, lands on
  // 0.70000005 in single precision, one step above 0.7.
  const std::vector<Level> levels{
      {0.0f, 1.0f},          // level 1
      {99.9f, 1.0f},         // still level 1
      {100.0f, 0.99f},       // level 2
      {10000.0f, 0.9f},      // level 11
      {40000.0f, 0.8f},      // level 21
      {90000.0f, 0.70000005f},  // level 31
      {96100.0f, 0.7f},      // level 32
      {1000000.0f, 0.7f},    // level 101
      {-5.0f, 1.0f},         // negative experience counts as none
      {kNaN, 1.0f},          // so does NaN
  };
  struct Row {
    const char* id;
    const char* skill;
    float base;
  };
  const std::vector<Row> rows{
      {"mine_cave_wall", "digging", 2.0f},
      {"pack_ground", "digging", 2.0f},
      {"build_wall", "carpentry", 4.0f},
      {"fell_tree", "woodcutting", 4.0f},
  };
  // Each row is checked with its own skill at every level. A large experience value in an
  // unrelated skill must leave the duration unscaled.
  for (const Row& row : rows) {
    for (const Level& level : levels) {
      world::World world = testing::flat_world(0);
      auto who = testing::character("c", 0, 0);
      who.skills[row.skill].xp = level.xp;
      // Experience in another skill plays no part.
      who.skills["other"].xp = 1000000.0f;
      world.characters.emplace("c", who);
      Shard shard(std::move(world), nullptr);
      // Exact float equality holds only because every base here is a power of two. For example,
      // 4.0 × 0.99 equals the float product the code computes.
      EXPECT_EQ(action_duration(shard.world(), "c", action(row.id, tile_target({0, 0}, {0, 0}))), row.base * level.factor)
          << row.id << " xp " << level.xp;
    }
  }
}

TEST(ActionDuration, FactorsOfTheLevelsInSinglePrecision) {
  struct Case {
    std::uint32_t level;
    float factor;
  };
  // Level 0 gives the same factor as level 1. The largest 32-bit level stays at 0.7 with no
  // wrap-around.
  for (const Case& c : std::vector<Case>{{0, 1.0f}, {1, 1.0f}, {2, 0.99f}, {11, 0.9f}, {21, 0.8f},
                                         {31, 0.70000005f}, {32, 0.7f}, {4294967295u, 0.7f}}) {
    EXPECT_EQ(duration_factor(c.level), c.factor) << c.level;
  }
}

// Installs a single "table" recipe with an 8-second duration, and resets the registry after the
// suite.
class ActionDurationOfRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RecipeRegistry::global().reset_for_testing();
    RecipeDefinition table;
    table.id = "table";
    table.display_name = "Table";
    table.duration_seconds = 8.0f;
    ASSERT_TRUE(RecipeRegistry::global().install({table}));
  }
  static void TearDownTestSuite() { RecipeRegistry::global().reset_for_testing(); }
};

TEST_F(ActionDurationOfRequests, ShortcutsBasesAndQuietZeros) {
  // "new" has no skills, so its factor is 1. "carpenter" has 100 carpentry experience (level 2,
  // factor 0.99). Its large digging experience must not affect crafting.
  world::World world = testing::flat_world(0);
  world.characters.emplace("new", testing::character("new", 0, 0));
  auto carpenter = testing::character("carpenter", 0, 0);
  carpenter.skills["carpentry"].xp = 100.0f;
  carpenter.skills["digging"].xp = 1000000.0f;
  world.characters.emplace("carpenter", carpenter);
  Shard shard(std::move(world), nullptr);
  const protocol::TargetRef tile = tile_target({0, 0}, {0, 0});
  const nlohmann::json craft_table{{"recipe_id", "table"}};

  struct Case {
    const char* name;
    const char* character_id;
    protocol::ActionRequest request;
    float seconds;
  };
  // Only a boolean true in _client_completed gives 0, even for an unknown id. False, 1 and "true"
  // keep the base. An unknown character gets the unscaled base. Actions without a timing basis,
  // unmatched ids and craft requests with no matching recipe all give 0. Trace for the carpenter:
  // 8.0 × 0.99 = 7.92.
  const std::vector<Case> cases{
      {"open mine", "new", action("open_mine", tile), 3.0f},
      {"build wall", "new", action("build_wall", tile), 4.0f},
      {"unknown character gets the base", "ghost", action("open_mine", tile), 3.0f},
      {"client completed", "new", action("open_mine", tile, {{"_client_completed", true}}), 0.0f},
      {"client completed unknown id", "new", action("dance", tile, {{"_client_completed", true}}), 0.0f},
      {"client completed false", "new", action("open_mine", tile, {{"_client_completed", false}}), 3.0f},
      {"client completed 1", "new", action("open_mine", tile, {{"_client_completed", 1}}), 3.0f},
      {"client completed text", "new", action("open_mine", tile, {{"_client_completed", "true"}}), 3.0f},
      {"design wall", "new", action("design_wall", tile), 0.0f},
      {"design floor", "new", action("design_floor", tile), 0.0f},
      {"plan floor", "new", action("plan_floor_scaffold", tile), 0.0f},
      {"plan ceiling", "new", action("plan_ceiling_scaffold", tile), 0.0f},
      {"remove scaffold", "new", action("remove_scaffold", tile), 0.0f},
      {"pick up", "new", action("pick_up_item", tile), 0.0f},
      {"sync structures", "new", action("sync_structures", tile), 0.0f},
      {"unknown id", "new", action("dance", tile), 0.0f},
      {"id in other case", "new", action("Open_Mine", tile), 0.0f},
      {"id with a trailing blank", "new", action("open_mine ", tile), 0.0f},
      {"craft a recipe", "new", action("craft_item", tile, craft_table), 8.0f},
      // Crafting is scaled by carpentry, whatever the recipe.
      {"craft with carpentry", "carpenter", action("craft_item", tile, craft_table), 7.92f},
      {"craft by an unknown character", "ghost", action("craft_item", tile, craft_table), 8.0f},
      {"craft without params", "new", action("craft_item", tile), 0.0f},
      {"craft with a number id", "new", action("craft_item", tile, {{"recipe_id", 5}}), 0.0f},
      {"craft an id in capitals", "new", action("craft_item", tile, {{"recipe_id", "Table"}}), 0.0f},
      {"craft an unknown recipe", "new", action("craft_item", tile, {{"recipe_id", "chair"}}), 0.0f},
      {"craft client completed", "carpenter",
       action("craft_item", tile, {{"recipe_id", "table"}, {"_client_completed", true}}), 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(action_duration(shard.world(), c.character_id, c.request), c.seconds) << c.name;
  }
}

// Returns the base seconds and the skill name only for table rows that have a skill. Rows without
// one, and craft_item whose params are a JSON array rather than an object holding recipe_id, give
// nullopt.
TEST(ActionTimingBasis, RowsWithASkillOnly) {
  EXPECT_EQ(action_timing_basis("chop_tree", protocol::JsonText()), (std::pair<float, std::string_view>{4.0f, "woodcutting"}));
  EXPECT_EQ(action_timing_basis("design_wall", protocol::JsonText()), std::nullopt);
  EXPECT_EQ(action_timing_basis("sync_structures", protocol::JsonText()), std::nullopt);
  EXPECT_EQ(action_timing_basis("craft_item", protocol::JsonText::written(R"(["table"])")), std::nullopt);
}

}  // namespace
}  // namespace orvel::simulation::actions
