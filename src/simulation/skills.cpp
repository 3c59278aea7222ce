// Skill levels, summaries and experience awards.
#include "simulation/skills.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "simulation/shard.hpp"
#include "support/numeric.hpp"

namespace orvel::simulation {

std::uint32_t skill_level(float xp) noexcept {
  const float counted = nan_max(xp, 0.0f);
  // The level grows with the square root of experience in steps of 100: 0 xp gives floor(0 + 1) =
  // 1, 399 xp gives floor(1.997 + 1) = 2, and 400 xp gives floor(2 + 1) = 3.
  return saturating_u32(std::floor(std::sqrt(counted / 100.0f) + 1.0f));
}

std::string_view skill_display_name(std::string_view skill_id) noexcept {
  if (skill_id == "digging") return "Digging";
  if (skill_id == "carpentry") return "Carpentry";
  if (skill_id == "woodcutting") return "Woodcutting";
  return skill_id;
}

std::vector<protocol::SkillSummary> skill_summaries(const protocol::CharacterState& character) {
  std::vector<protocol::SkillSummary> summaries;
  // Exactly one summary is pushed per map entry, so this reservation is the final size.
  summaries.reserve(character.skills.size());
  // The map yields its ids in ascending byte order (std::string compares
  // its bytes as unsigned), which is the summary's order.
  for (const auto& [skill_id, skill] : character.skills) {
    // The display name is copied into an owned string because skill_display_name may hand back a
    // view of skill_id itself.
    summaries.push_back({skill_id, std::string(skill_display_name(skill_id)), skill.xp, skill_level(skill.xp)});
  }
  return summaries;
}

void add_skill_xp(Shard& shard, const std::string& character_id, const std::string& skill_id, float amount,
                  std::vector<protocol::WorldDelta>& deltas) {
  // A NaN amount fails every comparison, so the negated test turns it away together with zero and
  // negative amounts.
  if (!(amount > 0.0f)) return;
  auto& characters = shard.world().characters;
  const auto character = characters.find(character_id);
  if (character == characters.end()) return;
  // The map's operator[] inserts a default skill under a new id, so the first award to a skill
  // creates it.
  float& xp = character->second.skills[skill_id].xp;
  const float sum = xp + amount;
  // An infinite experience could not be stored, and the character with it.
  xp = std::isfinite(sum) ? sum : std::numeric_limits<float>::max();
  // The summaries are rebuilt from the character after the write, so the change carries the new xp
  // and every other skill.
  deltas.push_back(protocol::WorldDelta{protocol::WorldDelta::SkillsUpdated{character_id, skill_summaries(character->second)}});
}

ActionOutcome grant_skill_xp(Shard& shard, const std::string& character_id, const std::string& skill_id,
                             float amount, ActionOutcome outcome) {
  // A refused action gets no experience and marks nothing.
  if (!outcome.response.ok) return outcome;
  add_skill_xp(shard, character_id, skill_id, amount, outcome.world_deltas);
  // The mark comes after the award and depends only on the character existing, not on whether any
  // experience was added.
  if (shard.world().characters.contains(character_id)) shard.pending().character(character_id);
  return outcome;
}

}  // namespace orvel::simulation
