// The caving rules: opening a mine on a rock tile, and striking a cave wall
// level or downwards until it opens into a new cell. Every stroke yields a
// rock shard; the cave system itself (cells, walls, opening) is the world's.
#pragma once

#include <cstdint>

#include "protocol/world_delta.hpp"
#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::caving {

// The rule of each action, named as the operation that serves it.
const ActionRule& handle_open_mine();
// mine_cave_wall with 0 degrees, mine_cave_wall_down with −20; any other
// slope is mining down.
const ActionRule& mine_cave_wall_with_slope(std::int32_t slope_degrees);

// After a change to the world's caves: marks the caves row for writing and
// returns the change that reports the whole document, its text shared.
protocol::WorldDelta caves_changed(Shard& shard);

}  // namespace orvel::simulation::actions::caving
