// The caving rules: opening a mine on a rock tile, and striking a cave wall
// level or downwards until it opens into a new cell. Every stroke yields a
// rock shard; the cave system itself (cells, walls, opening) is the world's.
#pragma once

#include "protocol/world_delta.hpp"
#include "simulation/actions/rule.hpp"

namespace orvel::world {
struct CaveSystem;
}

namespace orvel::simulation::actions::caving {

const ActionRule& open_mine();
// One rule, mine_cave_wall_with_slope, level (0 degrees) or down (−20).
const ActionRule& mine_cave_wall();
const ActionRule& mine_cave_wall_down();

// Puts the system's whole document into the world, marks the caves row for
// writing, and returns the change that reports it.
protocol::WorldDelta save_caves(Shard& shard, const world::CaveSystem& caves);

}  // namespace orvel::simulation::actions::caving
