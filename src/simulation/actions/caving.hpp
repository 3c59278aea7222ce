// The caving rules: opening a mine on a rock tile, and striking a cave wall
// level or downwards until it opens into a new cell. Every stroke yields a
// rock shard; the cave system itself (cells, walls, opening) is the world's.
#pragma once

#include <cstdint>

#include "protocol/world_delta.hpp"
#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::caving {

// The rule of each action: mine_cave_wall strikes level, mine_cave_wall_down
// at −20 degrees.
const ActionRule& open_mine_rule();
const ActionRule& mine_cave_wall_rule();
const ActionRule& mine_cave_wall_down_rule();

// After a change to the world's caves: marks the caves row for writing and
// returns the change that reports the whole document, its text shared.
protocol::WorldDelta caves_changed(Shard& shard);

}  // namespace orvel::simulation::actions::caving
