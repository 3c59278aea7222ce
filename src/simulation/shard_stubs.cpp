// Placeholders for shard operations whose units are not written yet; each
// unit removes its own here when it lands.
#include "simulation/shard.hpp"

namespace orvel::simulation {

ActionOutcome Shard::complete_structure_part(const protocol::TargetRef&) {
  return ActionOutcome::refusal("invalid_target", "Unknown structure part");
}

}  // namespace orvel::simulation
