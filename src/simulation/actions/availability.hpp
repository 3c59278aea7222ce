// The actions a target offers a character: the rows of the action table
// offered for the target's kind, in table order, each entry filled from its
// row's display and enabled or disabled by the same checks its rule runs,
// with a short reason for the player. Nothing is changed, written or logged.
// The list itself is the operation of AvailableActions (shard_commands.hpp),
// defined in availability.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/coords.hpp"
#include "protocol/server_records.hpp"

namespace orvel::simulation::actions {

// One entry from the action's display (the id alone when it has none); the
// reason is kept only for a disabled entry.
protocol::AvailableActionDto build_available_action(std::string_view action_id, std::string_view reason,
                                                    bool enabled);

// Every entry disabled with "Too far away", its other fields unchanged.
void mark_out_of_reach(std::vector<protocol::AvailableActionDto>& actions);

}  // namespace orvel::simulation::actions
