// Skills: levels from experience, summaries, and the award the action rules
// make, down to the stored row.
#include "simulation/skills.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "character_test_support.hpp"
#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation {
namespace {

using Summaries = std::vector<protocol::SkillSummary>;
// NaN marks an absent value in the AddExperience cases and feeds the level function a non-number.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// For example, 900 gives sqrt(900 / 100) + 1 = 4 and 99.9 gives floor(1.9995) = 1; negatives, NaN
// and the smallest denormal all stay at level 1.
TEST(Skills, LevelFromExperience) {
  const std::vector<std::pair<float, std::uint32_t>> cases = {
      {0.0f, 1},    {99.9f, 1},  {100.0f, 2}, {399.0f, 2},          {400.0f, 3},          {900.0f, 4},
      {1600.0f, 5}, {-5.0f, 1},  {-kInf, 1},  {kNaN, 1},            {-kNaN, 1},
      // Single precision all the way: sqrt(1e17) rounds to the float 316227776.
      {1e19f, 316227776u},
      // floor(sqrt(1e22 / 100) + 1) = 1e10 is past 2^32 - 1: held there.
      {1e22f, 4294967295u},     {std::numeric_limits<float>::max(), 4294967295u},       {kInf, 4294967295u},
      {std::numeric_limits<float>::denorm_min(), 1},
  };
  // Each case prints its experience when it fails.
  for (const auto& [xp, level] : cases) EXPECT_EQ(skill_level(xp), level) << xp;
}

TEST(Skills, SummariesNamedAndOrderedById) {
  protocol::CharacterState character;
  character.skills = {{"woodcutting", {900.0f}}, {"digging", {100.0f}}, {"carpentry", {1.5f}},
                      {"dig", {0.0f}},           {"Digging", {0.0f}},   {"\xC3\xA9tude", {0.0f}}};
  // Summaries are ordered by the bytes of the id: "Digging" comes before lowercase ids, and the id
  // starting with bytes above ASCII comes last. The display name is not the id capitalised: "dig"
  // stays "dig" while "digging" shows as "Digging".
  EXPECT_EQ(skill_summaries(character), (Summaries{{"Digging", "Digging", 0.0f, 1},
                                                   {"carpentry", "Carpentry", 1.5f, 1},
                                                   {"dig", "dig", 0.0f, 1},
                                                   {"digging", "Digging", 100.0f, 2},
                                                   {"woodcutting", "Woodcutting", 900.0f, 4},
                                                   {"\xC3\xA9tude", "\xC3\xA9tude", 0.0f, 1}}));
}

TEST(Skills, AddExperience) {
  struct Case {
    const char* name;
    float before;  // NaN: the character has no such skill yet
    float amount;
    float after;  // NaN: no change and nothing appended
  };
  // The cases show awards of zero, negative or NaN change nothing, and a sum past the float range
  // is held at the largest float, including an infinite first award.
  const std::vector<Case> cases = {
      {"first_award", kNaN, 1.5f, 1.5f},
      {"adds_in_single_precision", 0.1f, 0.2f, 0.1f + 0.2f},
      {"zero_amount", 5.0f, 0.0f, kNaN},
      {"negative_amount", 5.0f, -1.0f, kNaN},
      {"nan_amount", 5.0f, kNaN, kNaN},
      {"held_below_infinity", std::numeric_limits<float>::max(), 3e38f, std::numeric_limits<float>::max()},
      {"infinite_amount", kNaN, kInf, std::numeric_limits<float>::max()},
  };
  for (const Case& c : cases) {
    // A fresh shard per case, so no case sees an earlier one's experience.
    Shard shard(testing::flat_world(), nullptr);
    // Adding an item brings character "c" into the world, which the skills lookup below relies on.
    add_items(shard, "c", "log", 1);
    auto& skills = shard.world().characters.at("c").skills;
    if (!std::isnan(c.before)) skills["carpentry"].xp = c.before;
    const auto before = skills;
    // A delta already in the list checks that the award is appended after it rather than replacing
    // it.
    std::vector<protocol::WorldDelta> deltas{protocol::WorldDelta{protocol::WorldDelta::TreeRemoved{"t"}}};
    add_skill_xp(shard, "c", "carpentry", c.amount, deltas);
    if (std::isnan(c.after)) {
      EXPECT_EQ(skills, before) << c.name;
      EXPECT_EQ(deltas.size(), 1u) << c.name;
      continue;
    }
    EXPECT_EQ(skills.at("carpentry").xp, c.after) << c.name;
    ASSERT_EQ(deltas.size(), 2u) << c.name;
    EXPECT_EQ(deltas[1], (protocol::WorldDelta{protocol::WorldDelta::SkillsUpdated{
                             "c", {{"carpentry", "Carpentry", c.after, skill_level(c.after)}}}}))
        << c.name;
    // add_skill_xp leaves nothing pending to store; grant_skill_xp is the path whose changes reach
    // the stored world.
    EXPECT_TRUE(shard.pending().empty()) << c.name;
  }
}

TEST(Skills, AwardForAMissingCharacterDoesNothing) {
  Shard shard(testing::flat_world(), nullptr);
  // An unknown character gets no row, and the outcome passes through unchanged.
  const ActionOutcome outcome = grant_skill_xp(shard, "ghost", "digging", 2.0f, ActionOutcome::success());
  EXPECT_EQ(outcome, ActionOutcome::success());
  EXPECT_TRUE(shard.world().characters.empty());
  EXPECT_TRUE(shard.pending().empty());
}

TEST(Skills, RefusedOutcomeComesBackUnchanged) {
  Shard shard(testing::flat_world(), nullptr);
  add_items(shard, "c", "log", 1);
  const ActionOutcome refused = ActionOutcome::refusal("missing_tool", "You need a shovel");
  // A refusal returns as given, and no experience is awarded.
  EXPECT_EQ(grant_skill_xp(shard, "c", "digging", 2.0f, refused), refused);
  EXPECT_TRUE(shard.world().characters.at("c").skills.empty());
  EXPECT_TRUE(shard.pending().empty());
}

TEST(Skills, GrantIsStoredWithTheRulesOtherChanges) {
  testing::ShardOnDisk disk;
  Shard& shard = disk.shard();
  add_items(shard, "c", "log", 4);
  ActionOutcome outcome = ActionOutcome::success(
      {protocol::WorldDelta{protocol::WorldDelta::InventoryUpdated{"c", {{"log", 4}}}}});
  // The granted outcome keeps the rule's inventory delta first and appends the skills delta after
  // it; 120 experience gives level 2, since sqrt(1.2) + 1 rounds down to 2.
  outcome = grant_skill_xp(shard, "c", "woodcutting", 120.0f, std::move(outcome));
  ASSERT_EQ(outcome.world_deltas.size(), 2u);
  EXPECT_EQ(outcome.world_deltas[1], (protocol::WorldDelta{protocol::WorldDelta::SkillsUpdated{
                                         "c", {{"woodcutting", "Woodcutting", 120.0f, 2}}}}));
  // An award of nothing still writes what the rule changed.
  add_items(shard, "d", "dirt", 2);
  // A zero award leaves the outcome unchanged, yet the inventory change made before it is still
  // written.
  EXPECT_EQ(grant_skill_xp(shard, "d", "digging", 0.0f, ActionOutcome::success()), ActionOutcome::success());
  // reopen() reads back what the shard stored, so the checks below see the stored rows, not the
  // live world.
  const world::World stored = disk.reopen();
  EXPECT_EQ(stored.characters.at("c").skills.at("woodcutting").xp, 120.0f);
  EXPECT_EQ(stored.characters.at("c").inventory, (std::vector<protocol::ItemStack>{{"log", 4}}));
  EXPECT_EQ(stored.characters.at("d").inventory, (std::vector<protocol::ItemStack>{{"dirt", 2}}));
  // The zero award stored no skills row for "d".
  EXPECT_TRUE(stored.characters.at("d").skills.empty());
}

}  // namespace
}  // namespace orvel::simulation
