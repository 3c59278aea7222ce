// A fingerprint of a world's generated content, for telling whether two
// builds or two generation runs produced the same terrain and forest.
#pragma once

#include <cstdint>

#include "world/world.hpp"

namespace orvel::world {

// FNV-1a 64 over a canonical dump of the chunks (ordered by z, then x: their
// coordinates, size, corner heights and material names) and the trees
// (ordered by id: every field, floats by their bits). Integers are written
// little-endian, strings and lists with their length first.
std::uint64_t terrain_and_trees_digest(const World& world);

}  // namespace orvel::world
