// Turning a rule's answer into the requester's outcome.
#include "simulation/actions/rule.hpp"

#include <utility>

#include "simulation/shard.hpp"

namespace orvel::simulation::actions {

ActionOutcome refuse(const Refusal& refusal) {
  if (refusal.warning) refusal.warning();
  return ActionOutcome::refusal(refusal.code, refusal.message);
}

ActionOutcome succeed(Shard& shard, const std::string& character_id, std::vector<protocol::WorldDelta> deltas,
                      const std::optional<Experience>& experience) {
  ActionOutcome outcome = ActionOutcome::success(std::move(deltas));
  (void)shard;
  (void)character_id;
  (void)experience;  // granted through the skills unit once it is in
  return outcome;
}

}  // namespace orvel::simulation::actions
