// How far a character reaches and whether it reaches a target, and the
// common pre-check of a request (the character exists and the target is
// within reach), which a request runs where its action's row asks for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/client_messages.hpp"
#include "protocol/coords.hpp"
#include "protocol/server_messages.hpp"
#include "world/world.hpp"

namespace orvel::simulation::actions {

// How far a character reaches in the x-z plane: three tiles, with a tile
// size that is not above 0.001 (NaN included) counted as 0.001.
float reach_radius(float tile_size) noexcept;

// Whether the character stands within reach of the target's point. A missing
// character reaches nothing; a target whose point can't be found (a pile, a
// tree or a structure part that names nothing) counts as in reach, so that
// its rule gives the refusal.
bool target_in_reach(const world::World& world, const std::string& character_id, const protocol::TargetRef& target);

// The common pre-check: none when the character exists and reaches the
// target, else the failure response.
std::optional<protocol::ResponsePayload> precheck_action(const world::World& world, const std::string& character_id,
                                                         const protocol::TargetRef& target);

}  // namespace orvel::simulation::actions
