// What clients are shown of an action (its row's display, see table.hpp),
// and how long a request takes for a character's skill.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/client_messages.hpp"
#include "protocol/entities.hpp"
#include "simulation/actions/table.hpp"
#include "world/world.hpp"

namespace orvel::simulation::actions {

// The display of the action whose id equals `id` byte for byte, or null when
// there is no such action or it has no display.
const ActionDefinition* action_definition(std::string_view id) noexcept;

// The display's consumed or produced items as owned stacks, in order.
std::vector<protocol::ItemStack> collect_action_items(std::span<const ActionItem> items);
std::vector<protocol::ItemStack> definition_inputs(const ActionDefinition& definition);
std::vector<protocol::ItemStack> definition_outputs(const ActionDefinition& definition);

// The base seconds and the skill that scales them: the row's own timing
// where it has one (a crafting request's recipe duration with carpentry),
// otherwise the display's duration and skill. None when the id names no
// row, the row has neither, or its timing finds nothing to time.
std::optional<TimingBasis> action_timing_basis(std::string_view action_id, const protocol::JsonText& params);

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
