// The check of a world's dimensions that the store makes before it saves a
// world and after it reads one, so that a world the terrain code can't work
// with is refused with its field named instead of failing later.
#pragma once

#include <optional>
#include <string>

#include "world/world.hpp"

namespace orvel::persistence {

// The first dimension that the terrain code can't work with, as a sentence
// that starts with the field's name: a chunk side of 0 tiles, tile counts
// (side times chunks) beyond 32 bits, or a tile size or height step that is
// not a finite positive number. None when all are sound.
std::optional<std::string> dimension_fault(const world::World& world);

}  // namespace orvel::persistence
