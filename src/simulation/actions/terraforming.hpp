// The terraforming rules: packing a tile, flattening it, levelling it to the
// tile the character stands on, and raising or lowering one corner. Dirt is
// what moving earth costs and yields, one item per height step of net change.
#pragma once

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::terraforming {

// The rule of each action.
const ActionRule& pack_ground_rule();
const ActionRule& flatten_tile_rule();
const ActionRule& level_tile_rule();
const ActionRule& raise_corner_rule();
const ActionRule& lower_corner_rule();

}  // namespace orvel::simulation::actions::terraforming
