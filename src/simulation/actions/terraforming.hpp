// The terraforming rules: packing a tile, flattening it, levelling it to the
// tile the character stands on, and raising or lowering one corner. Dirt is
// what moving earth costs and yields, one item per height step of net change.
#pragma once

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::terraforming {

const ActionRule& pack_ground();
const ActionRule& flatten_tile();
const ActionRule& level_tile();
// One rule, change_corner_height, with the height change +1 or −1.
const ActionRule& raise_corner();
const ActionRule& lower_corner();

}  // namespace orvel::simulation::actions::terraforming
