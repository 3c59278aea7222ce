// The world a database without a stored world starts from, and the documents
// that stand in for stored document texts that no longer parse.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "world/world.hpp"

namespace orvel::persistence {

// The new world's documents: no scaffolds, and the current cave document
// without mines, cells, walls or connections.
nlohmann::json default_structures_document();
nlohmann::json default_caves_document();

// Stand-ins for unreadable stored texts. The caves one is the empty layout of
// the oldest cave document, which the cave loader still reads.
nlohmann::json structures_parse_fallback();
nlohmann::json caves_parse_fallback();

// Seed 12345, 12 by 12 chunks of 32 tiles of 2.0 units, height step 0.05,
// no chunks or entities.
world::World default_world(std::string_view world_id);

}  // namespace orvel::persistence
