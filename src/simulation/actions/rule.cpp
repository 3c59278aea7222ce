// Turning a rule's answer into the requester's outcome.
#include "simulation/actions/rule.hpp"

#include <utility>

#include "simulation/shard.hpp"
#include "simulation/skills.hpp"

namespace orvel::simulation::actions {

// The warning runs before the outcome is built, and only the code and message reach the requester;
// the reason is for the list alone.
ActionOutcome refuse(const Refusal& refusal) {
  if (refusal.warning) refusal.warning();
  return ActionOutcome::refusal(refusal.code, refusal.message);
}

ActionOutcome succeed(Shard& shard, const std::string& character_id, std::vector<protocol::WorldDelta> deltas,
                      const std::optional<Experience>& experience) {
  ActionOutcome outcome = ActionOutcome::success(std::move(deltas));
  // With experience, the skill grant comes after the rule's deltas are already in the outcome.
  if (!experience) return outcome;
  return grant_skill_xp(shard, character_id, std::string(experience->skill), experience->amount, std::move(outcome));
}

}  // namespace orvel::simulation::actions
