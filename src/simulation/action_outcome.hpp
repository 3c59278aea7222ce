// What the shard answers to an action request or a structure-part completion:
// the world changes in the order they were made and the requester's response.
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/server_messages.hpp"
#include "protocol/world_delta.hpp"
#include "world/world_caves.hpp"

namespace orvel::simulation {

struct ActionOutcome {
  std::vector<protocol::WorldDelta> world_deltas;
  protocol::ResponsePayload response;  // ok true exactly when error is none
  // The records a `caves_snapshot_changed` among the changes was written
  // from, beside its text, so that whoever cuts it down to a player's chunks
  // need not read the text back. Not part of the outcome's value: equal
  // texts mean equal records.
  std::optional<world::CavesSnapshot> cave_records = std::nullopt;
  friend bool operator==(const ActionOutcome& a, const ActionOutcome& b) {
    return a.world_deltas == b.world_deltas && a.response == b.response;
  }

  static ActionOutcome success(std::vector<protocol::WorldDelta> deltas = {});
  // A refusal: no changes, ok false with the rule's code and sentence.
  static ActionOutcome refusal(std::string_view code, std::string_view message);

  // How a test's failure shows one: the response's text, then each change's,
  // one a line. (GoogleTest finds it by its name.)
  friend void PrintTo(const ActionOutcome& outcome, std::ostream* out);
};

// Sets the outcome's cave records when one of its changes carries the
// world's current caves text.
void attach_cave_records(const world::World& world, ActionOutcome& outcome);

// The messages answering a request: the `response` first, then one
// `world_delta` holding every change when there are any.
std::vector<protocol::ServerMessage> action_outcome_messages(ActionOutcome outcome);

}  // namespace orvel::simulation
