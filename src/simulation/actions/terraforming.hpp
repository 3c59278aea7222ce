// The terraforming rules: packing a tile, flattening it, levelling it to the
// tile the character stands on, and raising or lowering one corner. Dirt is
// what moving earth costs and yields, one item per height step of net change.
#pragma once

#include <cstdint>

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::terraforming {

// The rule of each action, named as the operation that serves it.
const ActionRule& handle_pack_ground();
const ActionRule& handle_flatten_tile();
const ActionRule& handle_level_tile();
// raise_corner with +1, lower_corner with −1; any other change is lowering.
const ActionRule& change_corner_height(std::int32_t height_change);

}  // namespace orvel::simulation::actions::terraforming
