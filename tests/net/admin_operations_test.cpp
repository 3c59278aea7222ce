// Admin rights and fast mining by exact name, giving items through a real
// shard (looked up by id or alias, refused before the shard is asked), and
// the inventory sent to exactly the connections of that character.
#include "net/session/admin_operations.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fake_connection_support.hpp"
#include "persistence/default_world.hpp"
#include "simulation/shard_task.hpp"

namespace orvel::net {
namespace {

using testing::FakeConnection;
using testing::run_to_end;

// Both sets key on the exact name string, so Alice and alice are separate entries. Granting twice
// leaves one entry, which one revoke removes, and revoke reports whether the name was an admin.
TEST(AdminSets, NamesAreExactAndRevokingClearsFastMining) {
  // A default SimulationHandle gives a state with no shard; the admin and fast-mining sets do not
  // need one.
  const ServerState state = ServerState::create(simulation::SimulationHandle{});
  grant_admin(state, "Alice");
  EXPECT_TRUE(is_admin(state, "Alice"));
  EXPECT_FALSE(is_admin(state, "alice"));  // what a hello name becomes

  grant_admin(state, "alice");
  grant_admin(state, "alice");
  EXPECT_TRUE(is_admin(state, "alice"));
  EXPECT_TRUE(revoke_admin(state, "alice"));
  EXPECT_FALSE(is_admin(state, "alice"));  // granted twice, revoked once
  EXPECT_FALSE(revoke_admin(state, "alice"));

  // A fast miner need not be an admin; revoking clears the switch anyway.
  set_fast_mining(state, "bob", true);
  EXPECT_TRUE(is_fast_mining(state, "bob"));
  // False because bob was never an admin, yet the line below shows his fast mining is cleared all
  // the same.
  EXPECT_FALSE(revoke_admin(state, "bob"));
  EXPECT_FALSE(is_fast_mining(state, "bob"));

  set_fast_mining(state, "carol", true);
  set_fast_mining(state, "carol", false);
  EXPECT_FALSE(is_fast_mining(state, "carol"));
  EXPECT_TRUE(is_admin(state, "Alice"));
}

// Each test gets a live shard on the default world local, whose command hook counts the commands
// that arrive, so a test can tell whether a give reached the shard.
class GiveItem : public ::testing::Test {
 protected:
  // Counts the commands that reach the shard.
  std::shared_ptr<std::atomic<int>> commands = std::make_shared<std::atomic<int>>(0);
  ServerState state = ServerState::create(simulation::start_shard(
      persistence::default_world("local"), nullptr,
      [counter = commands](simulation::Shard&, const simulation::ShardCommand&) { ++*counter; }));

  std::expected<std::vector<protocol::ItemStack>, std::string> give(std::string player, std::string item,
                                                                   std::uint32_t quantity) {
    // run_to_end drives the give to completion and returns the player's inventory after the gift,
    // or an error text.
    return run_to_end(give_item(state, std::move(player), std::move(item), quantity));
  }
};

TEST_F(GiveItem, FindsTheItemByIdOrAliasAndRefusesOthersBeforeTheShard) {
  struct Case {
    const char* item;
    const char* given;  // null: refused
  };
  // Names are trimmed and matched without regard to case, and aliases map to other ids (wood-log
  // to log, knife to carving_knife); plurals, unknown and empty names are refused with the name as
  // given.
  const Case cases[] = {
      {"shovel", "shovel"}, {"Shovel", "shovel"},       {" SHOVEL ", "shovel"}, {"wood-log", "log"},
      {"knife", "carving_knife"}, {"shovels", nullptr}, {"nothing", nullptr},   {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const int before = commands->load();
    // Each case gives to a player of its own, so the inventory holds just the two items given.
    const auto result = give(std::string("p-") + c.item, c.item, 2);
    if (c.given == nullptr) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), std::string("unknown item id: ") + c.item);
      // A refused item never reaches the shard; an accepted one adds exactly one command.
      EXPECT_EQ(commands->load(), before);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (std::vector<protocol::ItemStack>{{c.given, 2}}));
    EXPECT_EQ(commands->load(), before + 1);
  }
}

// Both of alice's connections each receive one world delta carrying the whole inventory, while bob
// and a connection with no character receive nothing.
TEST_F(GiveItem, InventoryReachesEveryConnectionOfTheCharacterAlone) {
  FakeConnection alice_1(state, "alice");
  FakeConnection alice_2(state, "alice");
  FakeConnection bob(state, "bob");
  FakeConnection stranger(state, std::nullopt);

  ASSERT_TRUE(give("alice", "shovel", 1));
  const auto inventory = give("alice", "log", 3);
  ASSERT_TRUE(inventory);
  // The inventory accumulates: the second give returns both stacks in the order they were given.
  EXPECT_EQ(*inventory, (std::vector<protocol::ItemStack>{{"shovel", 1}, {"log", 3}}));
  send_inventory_update(state, "alice", *inventory);

  std::vector<std::uint64_t> sequences;
  for (FakeConnection* connection : {&alice_1, &alice_2}) {
    const auto texts = connection->take();
    ASSERT_EQ(texts.size(), 1U);
    const std::uint64_t sequence = testing::sequence_of(texts[0]);
    sequences.push_back(sequence);
    // Built with the sequence this connection received, so the comparison checks the payload and
    // the rest of the text byte for byte.
    const protocol::ServerEnvelope expected{
        std::nullopt, 0, sequence,
        protocol::ServerMessage{protocol::WorldDeltaPayload{
            {protocol::WorldDelta{protocol::WorldDelta::InventoryUpdated{"alice", *inventory}}}}}};
    EXPECT_EQ(texts[0], expected.to_text());
  }
  // Each delivery is stamped with a sequence number of its own.
  EXPECT_NE(sequences[0], sequences[1]);
  EXPECT_TRUE(bob.take().empty());
  EXPECT_TRUE(stranger.take().empty());
}

// A character with no connection still keeps its items: a later give adds to the five dirt.
TEST_F(GiveItem, WithoutConnectionsTheCharacterStillHoldsTheItems) {
  ASSERT_TRUE(give("dave", "dirt", 5));
  const std::uint64_t before = state.take_sequence();
  send_inventory_update(state, "dave", {{"dirt", 5}});
  send_to_character(state, "dave", {});
  // Only this take_sequence advanced the counter; a message stamped by either send would make it
  // larger.
  EXPECT_EQ(state.take_sequence(), before + 1);  // nothing was stamped
  const auto inventory = give("dave", "dirt", 1);
  ASSERT_TRUE(inventory);
  EXPECT_EQ(*inventory, (std::vector<protocol::ItemStack>{{"dirt", 6}}));
}

// With no shard, the give fails at once with this text.
TEST(GiveItemWithoutShard, FailsAsUnavailable) {
  const ServerState state = ServerState::create(simulation::SimulationHandle{});
  const auto result = run_to_end(give_item(state, "alice", "shovel", 1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "simulation shard is unavailable");
}

}  // namespace
}  // namespace orvel::net
