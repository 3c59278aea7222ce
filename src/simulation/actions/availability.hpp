// The actions a target offers a character: the rows of the action table
// offered for the target's kind, in table order, each entry filled from its
// row's display and enabled or disabled by the same checks its rule runs,
// with a short reason for the player. Nothing is changed, written or logged.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/coords.hpp"
#include "protocol/server_records.hpp"

namespace orvel::simulation {
class Shard;
}

namespace orvel::simulation::actions {

// The entries for the target's kind, in table order; every entry is
// disabled with "Too far away" when the character (missing or not) does not
// reach the target.
std::vector<protocol::AvailableActionDto> list_available_actions(const Shard& shard, const std::string& character_id,
                                                                 const protocol::TargetRef& target);

// One entry from the action's display (the id alone when it has none); the
// reason is kept only for a disabled entry.
protocol::AvailableActionDto build_available_action(std::string_view action_id, std::string_view reason,
                                                    bool enabled);

// (reason, enabled) of remove_scaffold for a wall side or surface target.
std::pair<std::string_view, bool> scaffold_removal_availability(const Shard& shard, const protocol::TargetRef& target);

// Every entry disabled with "Too far away", its other fields unchanged.
void mark_out_of_reach(std::vector<protocol::AvailableActionDto>& actions);

}  // namespace orvel::simulation::actions
