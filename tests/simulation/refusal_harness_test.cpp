// Every refusal of every action rule, run on one fixture: each comes back
// with its code and sentence, carries no world change, leaves the world and
// the database exactly as they were, logs the request and its own warning
// only, and is mirrored by the reason the list of available actions gives
// for the same action on the same target, or, where the list deliberately
// does not mirror it, leaves the listed entry enabled.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "rules_test_support.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation {
namespace {

TEST(RefusalHarness, EveryRefusalChangesNothing) {
  testing::ShardOnDisk disk(testing::rules_world());
  Shard& shard = disk.shard();
  auto stored = shard.store().load(shard.world().world_id);
  ASSERT_TRUE(stored) << stored.error().message;
  const world::World stored_before = stored->world;
  const world::World world_before = shard.world();
  ASSERT_EQ(stored_before, world_before);

  for (const testing::RefusalCase& c : testing::refusal_cases()) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    const ActionOutcome outcome = RequestAction::perform(shard, {c.character_id, c.request});
    EXPECT_EQ(outcome, ActionOutcome::refusal(c.code, c.message));
    std::vector<std::string> expected_lines{" INFO orvel_simulation::shard: action requested character_id=\"" +
                                            c.character_id + "\" action_id=\"" + c.request.action_id + "\"\n"};
    if (!c.warning.empty()) expected_lines.push_back(" WARN " + c.warning + "\n");
    ASSERT_EQ(log.lines().size(), expected_lines.size());
    for (std::size_t i = 0; i < expected_lines.size(); ++i) {
      EXPECT_TRUE(log.lines()[i].ends_with(expected_lines[i])) << log.lines()[i];
    }
    EXPECT_TRUE(shard.pending().empty());
    shard.flush_pending();
    EXPECT_TRUE(shard.world() == world_before);
    auto after = shard.store().load(shard.world().world_id);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_TRUE(after->world == stored_before);

    const auto listed = AvailableActions::perform(shard, {c.character_id, c.request.target});
    EXPECT_EQ(log.lines().size(), expected_lines.size()) << "the list logs nothing";
    auto entry = std::find_if(listed.begin(), listed.end(),
                              [&](const protocol::AvailableActionDto& a) { return a.id == c.request.action_id; });
    if (c.listed_reason.empty()) {
      // A refusal the list does not mirror leaves the entry enabled, where
      // the target lists the action at all.
      if (entry != listed.end()) {
        EXPECT_TRUE(entry->enabled) << "an unmirrored refusal disables the entry";
        EXPECT_EQ(entry->unavailable_reason, "");
      }
      continue;
    }
    ASSERT_NE(entry, listed.end()) << "not listed";
    EXPECT_FALSE(entry->enabled);
    EXPECT_EQ(entry->unavailable_reason, c.listed_reason);
  }
}

}  // namespace
}  // namespace orvel::simulation
