// The default world and the fallback documents.
#include "persistence/default_world.hpp"

#include <string>

#include "world/caves.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::persistence {

using nlohmann::json;

// The new world's structures and the structures fallback are the same document.
json default_structures_document() { return world::default_structures_json(); }

json default_caves_document() { return world::empty_caves_json(); }

json structures_parse_fallback() { return world::default_structures_json(); }

// Unlike the default caves, the fallback is a literal object with an empty "entrances" array.
json caves_parse_fallback() { return json::object({{"entrances", json::array()}}); }

world::World default_world(std::string_view world_id) {
  world::World world;
  world.world_id = std::string(world_id);
  world.map_seed = 12345;
  // 12 chunks of 32 tiles make 384 tiles per side, 768 units at 2.0 units each.
  world.chunk_tiles_per_side = 32;
  world.chunks_x = 12;
  world.chunks_y = 12;
  world.tile_size = 2.0f;
  world.height_step = 0.05f;
  world.structures = default_structures_document();
  world.caves = world::WorldCaves(default_caves_document());
  return world;
}

}  // namespace orvel::persistence
