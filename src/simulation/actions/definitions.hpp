// The static table of the 19 actions a target can offer, what clients are
// shown of each (names, items, tool, skill, base duration, stamina cost), and
// how long a request takes for a character's skill.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/client_messages.hpp"
#include "protocol/entities.hpp"
#include "world/world.hpp"

namespace orvel::simulation::actions {

struct ActionItem {
  std::string_view item_id;
  std::uint32_t quantity = 0;
};

// One row: client information only. The rules check tools and materials and
// move items themselves, and no rule spends stamina.
struct ActionDefinition {
  std::string_view id;
  std::string_view display_name;
  std::string_view toolbar_label;  // two words stand on two lines
  std::span<const ActionItem> consumed;
  std::span<const ActionItem> produced;
  std::optional<std::string_view> required_tool;
  std::optional<std::string_view> skill;
  float duration_seconds = 0.0f;  // before the skill factor
  float stamina_cost = 0.0f;
};

// The 19 rows in table order; craft_item and sync_structures have none.
extern const std::array<ActionDefinition, 19> ACTION_DEFINITIONS;

// The row whose id equals `id` byte for byte, or null.
const ActionDefinition* action_definition(std::string_view id) noexcept;

// The row's consumed or produced items as owned stacks, in table order.
std::vector<protocol::ItemStack> collect_action_items(std::span<const ActionItem> items);
std::vector<protocol::ItemStack> definition_inputs(const ActionDefinition& definition);
std::vector<protocol::ItemStack> definition_outputs(const ActionDefinition& definition);

// The base seconds and the skill that scales them: a crafting request's
// recipe duration with carpentry, otherwise the row's duration and skill.
// None when the id has no row, the row has no skill, or a crafting request
// names no known recipe.
std::optional<std::pair<float, std::string_view>> action_timing_basis(std::string_view action_id,
                                                                      const protocol::JsonText& params);

// The skill factor of a level: 1 − 0.01 per level above the first, at
// least 0.7, in single precision.
float duration_factor(std::uint32_t level) noexcept;

// Seconds the request takes for the character: 0 for a client-completed
// request or one without a timing basis; the base scaled by the character's
// level in the basis's skill (level 1 when the character or the skill is
// missing). Never fails.
float action_duration(const world::World& world, const std::string& character_id,
                      const protocol::ActionRequest& request);

}  // namespace orvel::simulation::actions
