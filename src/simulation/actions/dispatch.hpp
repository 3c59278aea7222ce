// Serving an action request: the log line, the common pre-check (the
// character exists and the target is within reach), and the one table that
// names the rule of each of the 21 action ids.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/client_messages.hpp"
#include "protocol/coords.hpp"
#include "protocol/server_messages.hpp"
#include "simulation/actions/rule.hpp"
#include "world/world.hpp"

namespace orvel::simulation::actions {

// One row of the dispatch table: an action id and the rule that serves it.
struct DispatchEntry {
  std::string_view action_id;
  const ActionRule& (*rule)();
};

// The 21 rows, in the order of the action families.
std::span<const DispatchEntry> dispatch_table() noexcept;

// The rule of an action id compared byte for byte (no trimming or case
// folding), or null when the id is not in the table.
const ActionRule* find_rule(std::string_view action_id) noexcept;

// How far a character reaches in the x-z plane: three tiles, with a tile
// size that is not above 0.001 (NaN included) counted as 0.001.
float reach_radius(float tile_size) noexcept;

// Whether the character stands within reach of the target's point. A missing
// character reaches nothing; a target whose point can't be found (a pile, a
// tree or a structure part that names nothing) counts as in reach, so that
// its rule gives the refusal.
bool target_in_reach(const world::World& world, const std::string& character_id, const protocol::TargetRef& target);

// None when the request may go to its rule, else the failure response. Ids
// without a definition row (craft_item, sync_structures, unknown ids) pass
// without any test.
std::optional<protocol::ResponsePayload> precheck_action(const world::World& world, const std::string& character_id,
                                                         const protocol::ActionRequest& request);

}  // namespace orvel::simulation::actions
