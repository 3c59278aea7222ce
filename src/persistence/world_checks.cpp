// Dimension checks of a world.
#include "persistence/world_checks.hpp"


namespace orvel::persistence {

std::optional<std::string> dimension_fault(const world::World& world) {
  if (auto valid = world::validate_world_dimensions(world); !valid) return valid.error();
  return std::nullopt;
}

}  // namespace orvel::persistence
