// Inventories: adding, removing and testing stacks, on a list and on a
// character of the shard.
#include "simulation/inventory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "character_test_support.hpp"
#include "simulation/shard.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation {
namespace {

using Stacks = std::vector<protocol::ItemStack>;
// The largest std::uint32_t, the ceiling at which stack sums stop growing.
constexpr std::uint32_t kMost = 4294967295u;

// inventory_add grows the first stack whose id matches exactly, case included, or else appends a
// new stack; sums clamp at kMost instead of wrapping, so 7 + kMost stays kMost. Adding 0 of an
// absent id appends nothing, while an existing zero stack of that id is reused.
TEST(Inventory, Add) {
  struct Case {
    const char* name;
    Stacks before;
    std::string item_id;
    std::uint32_t quantity;
    Stacks after;
  };
  const std::vector<Case> cases = {
      {"new_id_appends", {{"axe", 1}}, "log", 3, {{"axe", 1}, {"log", 3}}},
      {"same_id_adds_in_place", {{"log", 3}, {"axe", 1}}, "log", 2, {{"log", 5}, {"axe", 1}}},
      {"sum_held_at_most", {{"log", kMost}}, "log", 1, {{"log", kMost}}},
      {"sum_reaching_most", {{"log", kMost - 5}}, "log", 5, {{"log", kMost}}},
      {"large_add_held", {{"log", 7}}, "log", kMost, {{"log", kMost}}},
      {"zero_opens_nothing", {{"axe", 1}}, "log", 0, {{"axe", 1}}},
      {"zero_to_empty_stack", {{"log", 0}}, "log", 0, {{"log", 0}}},
      {"empty_stack_topped_up", {{"log", 0}, {"axe", 1}}, "log", 1, {{"log", 1}, {"axe", 1}}},
      {"case_matters", {{"log", 1}}, "Log", 1, {{"log", 1}, {"Log", 1}}},
      {"first_of_repeated_stacks", {{"log", 1}, {"log", 2}}, "log", 1, {{"log", 2}, {"log", 2}}},
  };
  for (const Case& c : cases) {
    Stacks inventory = c.before;
    inventory_add(inventory, c.item_id, c.quantity);
    EXPECT_EQ(inventory, c.after) << c.name;
  }
}

// inventory_remove takes the whole amount from the first single stack holding at least that many,
// never splitting it across stacks: from {1, 4} removing 3 skips the 1 and leaves 1, while {2, 2}
// cannot give 3. A stack emptied exactly is erased, a refusal leaves the list as it was, and
// removing 0 of an absent id succeeds.
TEST(Inventory, Remove) {
  struct Case {
    const char* name;
    Stacks before;
    std::string item_id;
    std::uint32_t quantity;
    bool removed;
    Stacks after;
  };
  const std::vector<Case> cases = {
      {"part_of_stack", {{"log", 5}}, "log", 2, true, {{"log", 3}}},
      {"whole_stack_deleted", {{"axe", 1}, {"log", 5}, {"dirt", 2}}, "log", 5, true, {{"axe", 1}, {"dirt", 2}}},
      {"too_few", {{"log", 5}}, "log", 6, false, {{"log", 5}}},
      {"missing", {{"log", 5}}, "dirt", 1, false, {{"log", 5}}},
      {"zero_of_missing", {{"log", 5}}, "dirt", 0, true, {{"log", 5}}},
      {"case_matters", {{"log", 5}}, "Log", 1, false, {{"log", 5}}},
      {"small_stack_passed_over", {{"log", 1}, {"log", 4}}, "log", 3, true, {{"log", 1}, {"log", 1}}},
      {"no_single_stack_enough", {{"log", 2}, {"log", 2}}, "log", 3, false, {{"log", 2}, {"log", 2}}},
      {"empty_stack_of_zero", {{"log", 0}}, "log", 1, false, {{"log", 0}}},
  };
  for (const Case& c : cases) {
    Stacks inventory = c.before;
    EXPECT_EQ(inventory_remove(inventory, c.item_id, c.quantity), c.removed) << c.name;
    EXPECT_EQ(inventory, c.after) << c.name;
  }
}

// add_items makes a missing character at the spawn position with 100/100 stats and no skills, then
// returns its inventory after the add.
TEST(Inventory, ShardAddCreatesTheCharacterAtTheSpawnPoint) {
  Shard shard(testing::flat_world(), nullptr);
  EXPECT_EQ(add_items(shard, "newcomer", "log", 3), (Stacks{{"log", 3}}));
  const protocol::CharacterState& character = shard.world().characters.at("newcomer");
  EXPECT_EQ(character.character_id, "newcomer");
  EXPECT_EQ(character.position, world::spawn_position(shard.world()));
  EXPECT_EQ(character.stats, (protocol::CharacterStats{{100.0f, 100.0f}, {100.0f, 100.0f}}));
  EXPECT_TRUE(character.skills.empty());
  EXPECT_EQ(add_items(shard, "newcomer", "axe", 1), (Stacks{{"log", 3}, {"axe", 1}}));
  // Adding 0 still makes the character, with nothing carried.
  EXPECT_EQ(add_items(shard, "empty-handed", "log", 0), Stacks{});
  EXPECT_TRUE(shard.world().characters.contains("empty-handed"));
  // The caller decides what is written.
  EXPECT_TRUE(shard.pending().empty());
}

// has_item needs a stack of the exact id holding at least minimum: a zero stack passes for 0, but
// an absent id fails even for 0, as does an unknown character.
TEST(Inventory, HasItem) {
  Shard shard(testing::flat_world(), nullptr);
  add_items(shard, "c", "log", 3);
  shard.world().characters.at("c").inventory.push_back({"empty", 0});
  struct Case {
    const char* character_id;
    const char* item_id;
    std::uint32_t minimum;
    bool has;
  };
  const std::vector<Case> cases = {
      {"c", "log", 3, true},     {"c", "log", 4, false},   {"c", "Log", 1, false},   {"c", "dirt", 0, false},
      {"c", "empty", 0, true},   {"c", "empty", 1, false}, {"nobody", "log", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_item(shard, c.character_id, c.item_id, c.minimum), c.has)
        << c.character_id << " " << c.item_id << " " << c.minimum;
  }
  // Querying an unknown character does not create it, unlike add_items.
  EXPECT_FALSE(shard.world().characters.contains("nobody"));
}

// remove_items returns nullopt on refusal and the remaining inventory on success; removing 0 of an
// absent item succeeds with the inventory unchanged, and an unknown character is refused without
// being created.
TEST(Inventory, ShardRemove) {
  Shard shard(testing::flat_world(), nullptr);
  add_items(shard, "c", "log", 5);
  add_items(shard, "c", "axe", 1);
  EXPECT_EQ(remove_items(shard, "c", "log", 6), std::nullopt);
  EXPECT_EQ(remove_items(shard, "c", "dirt", 0), (Stacks{{"log", 5}, {"axe", 1}}));
  EXPECT_EQ(remove_items(shard, "c", "log", 5), (Stacks{{"axe", 1}}));
  EXPECT_EQ(remove_items(shard, "nobody", "log", 0), std::nullopt);
  EXPECT_FALSE(shard.world().characters.contains("nobody"));
}

// The delta holds the character id and the whole list in its order, not just the changed stack.
TEST(Inventory, UpdatedChangeCarriesTheWholeInventory) {
  protocol::CharacterState character;
  character.character_id = "c";
  character.inventory = {{"log", 2}, {"axe", 1}};
  EXPECT_EQ(inventory_updated(character),
            (protocol::WorldDelta{protocol::WorldDelta::InventoryUpdated{"c", {{"log", 2}, {"axe", 1}}}}));
}

}  // namespace
}  // namespace orvel::simulation
