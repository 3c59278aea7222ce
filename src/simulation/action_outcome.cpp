// Building action outcomes and the messages that answer a request.
#include "simulation/action_outcome.hpp"

#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "world/world.hpp"

namespace orvel::simulation {

ActionOutcome ActionOutcome::success(std::vector<protocol::WorldDelta> deltas) {
  return ActionOutcome{std::move(deltas), protocol::ResponsePayload{}, std::nullopt};
}

// A refusal carries no world changes and no cave records; only its response holds the rule's code
// and sentence.
ActionOutcome ActionOutcome::refusal(std::string_view code, std::string_view message) {
  return ActionOutcome{{}, protocol::ResponsePayload::failure(code, message), std::nullopt};
}

void attach_cave_records(const world::World& world, ActionOutcome& outcome) {
  const world::CaveRecords* records = world.caves.records();
  // A world with no cave records leaves the outcome's cave records unset, even when a caves change
  // is present.
  if (records == nullptr) return;
  for (const protocol::WorldDelta& delta : outcome.world_deltas) {
    const auto* caves = std::get_if<protocol::WorldDelta::CavesSnapshotChanged>(&delta.value);
    // Only a caves change whose text matches the world's current text takes the snapshot; a
    // differing text, such as one cut down to a player's chunks, does not.
    if (caves != nullptr && caves->caves.same_text(records->text())) outcome.cave_records = records->snapshot();
  }
}

void PrintTo(const ActionOutcome& outcome, std::ostream* out) {
  PrintTo(outcome.response, out);
  for (const protocol::WorldDelta& delta : outcome.world_deltas) {
    // Each change is written into a fresh string, so every change prints on its own line.
    std::string text;
    delta.serialize(text);
    *out << "\n  " << text;
  }
}

std::vector<protocol::ServerMessage> action_outcome_messages(ActionOutcome outcome) {
  std::vector<protocol::ServerMessage> messages;
  // At most two messages: the response, then one world_delta only when there are changes, so a
  // refusal yields the response alone.
  messages.reserve(2);
  messages.push_back(protocol::ServerMessage{std::move(outcome.response)});
  if (!outcome.world_deltas.empty()) {
    messages.push_back(protocol::ServerMessage{protocol::WorldDeltaPayload{std::move(outcome.world_deltas)}});
  }
  return messages;
}

}  // namespace orvel::simulation
