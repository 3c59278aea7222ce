// Skills: experience per skill id, the level that follows from it, the
// summaries clients receive, and the award the action rules make at the end
// of a successful action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/entities.hpp"
#include "protocol/world_delta.hpp"
#include "simulation/action_outcome.hpp"

namespace orvel::simulation {

class Shard;

// floor(sqrt(max(xp, 0) / 100) + 1) in single precision, saturated to
// 32 bits: NaN and negative xp give 1, infinite xp the largest level.
std::uint32_t skill_level(float xp) noexcept;

// "Digging", "Carpentry", "Woodcutting" for the known ids; any other id as is.
std::string_view skill_display_name(std::string_view skill_id) noexcept;

// One summary per skill, in ascending byte order of the id.
std::vector<protocol::SkillSummary> skill_summaries(const protocol::CharacterState& character);

// Adds experience and appends one `skills_updated` change with the
// character's whole summary list. Nothing happens when the amount is not
// above 0 (NaN included) or the character is missing. Experience that would
// pass the largest float stays there. Does not mark the character.
void add_skill_xp(Shard& shard, const std::string& character_id, const std::string& skill_id, float amount,
                  std::vector<protocol::WorldDelta>& deltas);

// The award as action rules make it: a refusal comes back unchanged;
// otherwise the experience is added to the outcome's changes and the
// character, when it exists, is marked to be written (with whatever else
// the rule changed on it), even when the amount added nothing.
ActionOutcome grant_skill_xp(Shard& shard, const std::string& character_id, const std::string& skill_id,
                             float amount, ActionOutcome outcome);

}  // namespace orvel::simulation
