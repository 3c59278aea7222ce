// The displays of the actions and the duration of a request.
#include "simulation/actions/definitions.hpp"

#include "simulation/skills.hpp"
#include "support/numeric.hpp"

namespace orvel::simulation::actions {
const ActionDefinition* action_definition(std::string_view id) noexcept {
  const ActionRow* row = find_action(id);
  return row != nullptr && row->display ? &*row->display : nullptr;
}

std::vector<protocol::ItemStack> collect_action_items(std::span<const ActionItem> items) {
  std::vector<protocol::ItemStack> stacks;
  // One stack per item, so the final size is known ahead.
  stacks.reserve(items.size());
  for (const auto& item : items) stacks.push_back(protocol::ItemStack{std::string(item.item_id), item.quantity});
  return stacks;
}

std::vector<protocol::ItemStack> definition_inputs(const ActionDefinition& definition) {
  return collect_action_items(definition.consumed);
}

std::vector<protocol::ItemStack> definition_outputs(const ActionDefinition& definition) {
  return collect_action_items(definition.produced);
}

float duration_factor(std::uint32_t level) noexcept {
  // Level 0 counts as level 1, so the subtraction cannot wrap; level 11 gives 10 steps and 1 −
  // 0.10 = 0.9, and from level 31 on the floor of 0.7 holds.
  const std::uint32_t steps = level == 0 ? 0 : level - 1;
  return nan_max(static_cast<float>(steps) * -0.01f + 1.0f, 0.7f);
}

std::optional<TimingBasis> action_timing_basis(std::string_view action_id, const protocol::JsonText& params) {
  const ActionRow* row = find_action(action_id);
  if (row == nullptr) return std::nullopt;
  // A row with its own timing answers alone: when that timing finds nothing, the display's
  // duration and skill are not tried.
  if (row->timing != nullptr) return row->timing(params);
  if (!row->display || !row->display->skill) return std::nullopt;
  return TimingBasis{row->display->duration_seconds, *row->display->skill};
}

float action_duration(const world::World& world, const std::string& character_id,
                      const protocol::ActionRequest& request) {
  // The client has already shown the action's time passing.
  if (request.params.bool_member("_client_completed") == true) return 0.0f;
  // Without a basis the request takes no time at all, whatever the character's skills are.
  auto basis = action_timing_basis(request.action_id, request.params);
  if (!basis) return 0.0f;
  // Level 1 gives a factor of exactly 1, so a missing character or skill takes the base time
  // unchanged.
  std::uint32_t level = 1;
  if (auto character = world.characters.find(character_id); character != world.characters.end()) {
    const auto& skills = character->second.skills;
    if (auto skill = skills.find(std::string(basis->second)); skill != skills.end()) {
      level = skill_level(skill->second.xp);
    }
  }
  // For instance a 10-second base at level 21 takes 10 × 0.8 = 8 seconds.
  return basis->first * duration_factor(level);
}

}  // namespace orvel::simulation::actions
