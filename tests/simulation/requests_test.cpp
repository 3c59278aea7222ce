// The operation of an action request: which check answers first, and that
// every row of the table is routed; every request is logged first.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "rules_test_support.hpp"
#include "shard_test_support.hpp"
#include "simulation/actions/table.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"

namespace orvel::simulation::actions {
namespace {

using protocol::TargetRef;
using testing::action;
using testing::corner_target;
using testing::tile_target;

// The pre-check runs where the row asks for it, which is every row but
// crafting and the structures document; an id that names no row is refused
// whoever asks; a far target is refused before its rule.
TEST(RequestAction, EveryIdIsRoutedAfterThePreCheckOfItsRow) {
  world::World world = testing::flat_world(0);
  world.characters.emplace("far", testing::character("far", 100.0f, 100.0f));
  Shard shard(std::move(world), nullptr);
  const TargetRef tile = tile_target({0, 0}, {3, 3});
  const std::set<std::string_view> unchecked{"craft_item", "sync_structures"};
  for (const ActionRow& row : action_table()) {
    const std::string id(row.id);
    EXPECT_EQ(row.precheck == Precheck::none, unchecked.contains(row.id)) << id;
    const auto far = RequestAction::perform(shard, {"far", action(id, tile)});
    const auto ghost = RequestAction::perform(shard, {"ghost", action(id, tile)});
    ASSERT_TRUE(far.response.error && ghost.response.error) << id;
    if (unchecked.contains(row.id)) {
      EXPECT_NE(far.response.error->code, "target_out_of_range") << id;
      EXPECT_NE(ghost.response.error->code, "missing_character") << id;
    } else {
      EXPECT_EQ(far.response, protocol::ResponsePayload::failure("target_out_of_range", "Target is too far away"))
          << id;
      EXPECT_EQ(ghost.response, protocol::ResponsePayload::failure("missing_character", "Character does not exist"))
          << id;
    }
  }
  for (const char* id : {"Pack_Ground", "pack_ground ", "dance", ""}) {
    EXPECT_EQ(RequestAction::perform(shard, {"ghost", action(id, tile)}).response,
              protocol::ResponsePayload::failure("unknown_action", "Unknown action"))
        << id;
  }
}

TEST(RequestAction, EveryRequestIsLoggedFirst) {
  world::World world = testing::flat_world(0);
  world.characters.emplace("c", testing::character("c", -1.0f, -1.0f, {{"shovel", 1}}));
  Shard shard(std::move(world), nullptr);
  struct Case {
    const char* character_id;
    const char* action_id;
  };
  for (const Case& c : std::vector<Case>{{"c", "lower_corner"}, {"ghost", "Lower_Corner"}, {"c", ""}, {"c", "a\"b"}}) {
    testing::LogCapture log;
    RequestAction::perform(shard, {c.character_id, action(c.action_id, corner_target({0, 0}, {3, 3}))});
    ASSERT_FALSE(log.lines().empty());
    const std::string escaped = c.action_id == std::string("a\"b") ? "a\\\"b" : c.action_id;
    EXPECT_TRUE(log.lines().front().ends_with(" INFO orvel_simulation::shard: action requested character_id=\"" +
                                              std::string(c.character_id) + "\" action_id=\"" + escaped + "\"\n"))
        << log.lines().front();
  }
}

}  // namespace
}  // namespace orvel::simulation::actions
