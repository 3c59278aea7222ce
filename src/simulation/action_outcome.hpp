// What the shard answers to an action request or a structure-part completion:
// the world changes in the order they were made and the requester's response.
#pragma once

#include <string_view>
#include <vector>

#include "protocol/server_messages.hpp"
#include "protocol/world_delta.hpp"

namespace orvel::simulation {

struct ActionOutcome {
  std::vector<protocol::WorldDelta> world_deltas;
  protocol::ResponsePayload response;  // ok true exactly when error is none
  friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;

  static ActionOutcome success(std::vector<protocol::WorldDelta> deltas = {});
  // A refusal: no changes, ok false with the rule's code and sentence.
  static ActionOutcome refusal(std::string_view code, std::string_view message);
};

// The messages answering a request: the `response` first, then one
// `world_delta` holding every change when there are any.
std::vector<protocol::ServerMessage> action_outcome_messages(ActionOutcome outcome);

}  // namespace orvel::simulation
