// Action outcomes: their two shapes, the messages that answer a request, and
// how a failed comparison shows them.
#include "simulation/action_outcome.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::simulation {
namespace {

// Wraps a TreeRemoved change for the given tree id in a delta, so cases can build and compare
// expected deltas by value.
protocol::WorldDelta tree_removed(const std::string& id) {
  return protocol::WorldDelta{protocol::WorldDelta::TreeRemoved{id}};
}

// Builds an InventoryUpdated delta giving the character one stack of two logs; that stack appears
// as the items array in the printed text below.
protocol::WorldDelta inventory(const std::string& id) {
  return protocol::WorldDelta{protocol::WorldDelta::InventoryUpdated{id, {{"log", 2}}}};
}

// A success carries ok with no error and keeps its deltas as given, while a refusal carries its
// code and message in the error and no deltas at all.
TEST(ActionOutcome, TwoShapes) {
  const ActionOutcome success = ActionOutcome::success({tree_removed("t1")});
  EXPECT_TRUE(success.response.ok);
  EXPECT_FALSE(success.response.error.has_value());
  EXPECT_EQ(success.world_deltas, std::vector<protocol::WorldDelta>{tree_removed("t1")});

  const ActionOutcome refusal = ActionOutcome::refusal("missing_tool", "Cutting a tree requires an axe");
  EXPECT_FALSE(refusal.response.ok);
  // ASSERT rather than EXPECT, so the two dereferences of error below never run on an empty
  // optional.
  ASSERT_TRUE(refusal.response.error.has_value());
  EXPECT_EQ(refusal.response.error->code, "missing_tool");
  EXPECT_EQ(refusal.response.error->message, "Cutting a tree requires an axe");
  EXPECT_TRUE(refusal.world_deltas.empty());
}

// A refusal or a success without changes is answered by one `response`; a
// success with changes by the `response` and then one `world_delta` holding
// every change in order.
TEST(ActionOutcome, MessagesAnsweringARequest) {
  // Each case pairs an outcome with the exact message list that action_outcome_messages must
  // return for it, compared as a whole.
  const struct {
    const char* name;
    ActionOutcome outcome;
    std::vector<protocol::ServerMessage> messages;
  } cases[] = {
      {"refusal", ActionOutcome::refusal("out_of_reach", "Target is too far away"),
       {protocol::ServerMessage{protocol::ResponsePayload::failure("out_of_reach", "Target is too far away")}}},
      {"success without changes", ActionOutcome::success(), {protocol::ServerMessage{protocol::ResponsePayload{}}}},
      {"success with changes",
       ActionOutcome::success({tree_removed("t1"), inventory("alice"), tree_removed("t2")}),
       {protocol::ServerMessage{protocol::ResponsePayload{}},
        protocol::ServerMessage{
            protocol::WorldDeltaPayload{{tree_removed("t1"), inventory("alice"), tree_removed("t2")}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto messages = action_outcome_messages(c.outcome);
    EXPECT_EQ(messages, c.messages);
    // Stops the case before front() could run on an empty list; the checks below then pin the
    // first message to a response and a second one, when present, to a world_delta.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().type_name(), "response");
    if (messages.size() == 2) {
      EXPECT_EQ(messages.back().type_name(), "world_delta");
    }
  }
}

// A failed comparison names the outcome by its texts, not its bytes.
TEST(ActionOutcome, FailuresPrintTheTexts) {
  // printed is the expected PrintToString text: the response JSON on the first line, then each
  // delta on its own line indented by two spaces.
  const struct {
    const char* name;
    ActionOutcome outcome;
    std::string printed;
  } cases[] = {
      {"refusal", ActionOutcome::refusal("missing_tool", "Cutting a tree requires an axe"),
       R"({"ok":false,"error":{"code":"missing_tool","message":"Cutting a tree requires an axe"}})"},
      {"success with changes", ActionOutcome::success({tree_removed("t1"), inventory("alice")}),
       "{\"ok\":true,\"error\":null}\n"
       "  {\"kind\":\"tree_removed\",\"tree_id\":\"t1\"}\n"
       "  {\"kind\":\"inventory_updated\",\"character_id\":\"alice\",\"items\":[{\"item_id\":\"log\",\"quantity\":2}]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(::testing::PrintToString(c.outcome), c.printed) << c.name;
    // The response printed alone must equal the outcome's first line; for the refusal find returns
    // npos, so substr keeps the whole string.
    EXPECT_EQ(::testing::PrintToString(c.outcome.response), c.printed.substr(0, c.printed.find('\n'))) << c.name;
  }
}

}  // namespace
}  // namespace orvel::simulation
