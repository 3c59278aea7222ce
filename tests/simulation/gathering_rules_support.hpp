// The part of the rules fixture and of the refusal table that belongs to the
// rules that dig, fell, craft and pick up: two mines and a character
// carrying a pickaxe, an axe and a carving knife (the trees and the pile are
// the fixture's own).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/coords.hpp"
#include "rules_test_support.hpp"
#include "simulation/shard.hpp"
#include "world/world.hpp"

namespace orvel::simulation::testing {

// A cave wall target that names its wall by id.
protocol::TargetRef named_cave_wall_target(protocol::ChunkCoord chunk, protocol::GridCoord local,
                                           protocol::CardinalSide side, const std::string& wall_id);

// Adds to rules_world(): "miner" on tile (3, 3) with a pickaxe, an axe and a
// carving knife; a mine entrance facing south on the rock tile (2, 3) with
// its west wall already open; a mine entrance facing north on tile (4, 3),
// whose north wall leads into the missing chunk.
void add_gathering_fixture(world::World& world);

// Writes the shard's pending rows and checks that the store then holds the
// world exactly as the shard has it.
void expect_stored(Shard& shard);

// The refusals of caving, forestry, crafting and picking up on that fixture.
std::vector<RefusalCase> gathering_refusal_cases();

}  // namespace orvel::simulation::testing
