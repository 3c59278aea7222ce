// The table of actions: one row per id, found by its exact id only, each
// naming a rule of its own (a row copied from its neighbour and left with
// the neighbour's rule would serve the wrong action).
#include "simulation/actions/table.hpp"

#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions {
namespace {

TEST(ActionTable, EveryRowIsFoundByItsExactIdAndHasARuleOfItsOwn) {
  std::set<std::string_view> ids;
  std::set<const ActionRule*> rules;
  for (const ActionRow& row : action_table()) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_EQ(find_action(row.id), &row) << row.id;
    // The rule is one object, the same each time it is asked for.
    EXPECT_EQ(&row.rule(), &row.rule()) << row.id;
    EXPECT_TRUE(rules.insert(&row.rule()).second) << row.id;
  }
  for (const char* id : {"Pack_Ground", "pack_ground ", " pack_ground", "PACK_GROUND", "pack-ground", "", "dance"}) {
    EXPECT_EQ(find_action(id), nullptr) << id;
  }
}

}  // namespace
}  // namespace orvel::simulation::actions
