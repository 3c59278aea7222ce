// The world snapshot, chunk and cave queries of a joining client, and the
// square of chunks around a centre that the snapshot's caves are cut to.
#include "simulation/world_views.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "simulation/characters.hpp"
#include "simulation/entity_values.hpp"
#include "simulation/items.hpp"
#include "simulation/recipes.hpp"
#include "simulation/shard.hpp"
#include "world/caves.hpp"
#include "world/terrain_queries.hpp"
#include "world/trees.hpp"

namespace orvel::simulation {

namespace {

// The water surface lies at this height, in height steps.
constexpr float kWaterLevelSteps = 24.0f;

// A square larger than this is built without reserving its room first, so a
// huge grid costs only what it really holds.
constexpr std::int64_t kReserveLimit = std::int64_t{1} << 20;

protocol::TerrainInfo terrain_info(const world::World& world) {
  protocol::TerrainInfo info;
  info.version = 1;
  info.seed = world.map_seed;
  info.tiles_x = world::tiles_x(world);
  info.tiles_y = world::tiles_y(world);
  info.chunk_tiles_per_side = world.chunk_tiles_per_side;
  info.chunks_x = world.chunks_x;
  info.chunks_y = world.chunks_y;
  info.tile_size = world.tile_size;
  info.height_step = world.height_step;
  info.water_level = world.height_step * kWaterLevelSteps;
  return info;
}

}  // namespace

ChunkBounds chunk_grid_with_margin(std::uint32_t chunks_x, std::uint32_t chunks_y) noexcept {
  return ChunkBounds{-1, -1, std::int64_t{chunks_x}, std::int64_t{chunks_y}};
}

ChunkBounds chunk_grid_with_margin(const world::World& world) noexcept {
  return chunk_grid_with_margin(world.chunks_x, world.chunks_y);
}

std::vector<protocol::ChunkCoord> chunk_square_around(std::int32_t centre_x, std::int32_t centre_z,
                                                      std::int32_t radius, const ChunkBounds& bounds) {
  std::vector<protocol::ChunkCoord> square;
  if (radius < 0) return square;
  // The square's ends are taken in 64 bits: a square that reaches past the
  // 32-bit range is cut there like at any other bound, instead of wrapping
  // round to an empty or a different square.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();
  const std::int64_t low_x = std::max({std::int64_t{centre_x} - radius, bounds.min_x, kLowest});
  const std::int64_t high_x = std::min({std::int64_t{centre_x} + radius, bounds.max_x, kHighest});
  const std::int64_t low_z = std::max({std::int64_t{centre_z} - radius, bounds.min_z, kLowest});
  const std::int64_t high_z = std::min({std::int64_t{centre_z} + radius, bounds.max_z, kHighest});
  if (low_x > high_x || low_z > high_z) return square;
  const std::int64_t width = high_x - low_x + 1;
  const std::int64_t depth = high_z - low_z + 1;
  if (width <= kReserveLimit && depth <= kReserveLimit && width * depth <= kReserveLimit) {
    square.reserve(static_cast<std::size_t>(width * depth));
  }
  // Every coordinate of the loops lies within the 32-bit range.
  for (std::int64_t z = low_z; z <= high_z; ++z) {
    for (std::int64_t x = low_x; x <= high_x; ++x) {
      square.push_back(protocol::ChunkCoord{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
    }
  }
  return square;
}

protocol::WorldSnapshot Shard::load_world(const std::string& character_id, protocol::ChunkCoord center,
                                          std::int32_t radius) {
  correct_character_position(*this, character_id);

  protocol::ChunkCoord centre = center;
  if (const auto character = world_.characters.find(character_id); character != world_.characters.end()) {
    if (const auto chunk = world::world_to_chunk(world_, character->second.position)) centre = *chunk;
  }
  std::vector<protocol::ChunkCoord> square =
      chunk_square_around(centre.x, centre.z, radius, chunk_grid_with_margin(world_));
  // A square wholly beyond the map and its margin is kept to nothing, but an
  // empty list would ask for the whole caves document: its centre stands for
  // it, and sees what the square would (no cave on a map whose cells lie on it).
  if (square.empty() && radius >= 0) square.push_back(centre);

  protocol::WorldSnapshot snapshot;
  snapshot.world_id = world_.world_id;
  snapshot.terrain = terrain_info(world_);
  snapshot.item_definitions = item_definitions_for_client();
  snapshot.recipe_definitions = recipe_definitions_for_client();
  // Chunks (with their structures) travel in their own messages: `chunks`
  // stays empty and `structures` the empty object.
  snapshot.chunks.clear();
  snapshot.structures = nlohmann::json::object();
  snapshot.caves = load_caves(square);
  snapshot.trees = world::trees_to_json_sorted(world_);
  snapshot.item_piles.reserve(world_.item_piles.size());
  for (const auto& [id, pile] : world_.item_piles) snapshot.item_piles.push_back(item_pile_value(pile));
  snapshot.players.reserve(world_.characters.size());
  for (const auto& [id, character] : world_.characters) snapshot.players.push_back(character_value(character));
  return snapshot;
}

protocol::TerrainChunksSnapshot Shard::load_chunks(const std::string& /*world_id*/,
                                                   const std::vector<protocol::ChunkCoord>& chunks) {
  // The reply names the shard's own world whatever the request said.
  return protocol::TerrainChunksSnapshot{world_.world_id, world::chunk_snapshots(world_, chunks)};
}

protocol::JsonText Shard::load_caves(const std::vector<protocol::ChunkCoord>& chunks) {
  const world::ChunkCoordSet set(chunks.begin(), chunks.end());
  return world::caves_json_for_chunks(world_, set);
}

LoadWorld::Reply LoadWorld::perform(Shard& shard, const LoadWorld& command) {
  return shard.load_world(command.character_id, command.center_chunk, command.radius);
}

LoadChunks::Reply LoadChunks::perform(Shard& shard, const LoadChunks& command) {
  return shard.load_chunks(command.world_id, command.chunks);
}

LoadCaves::Reply LoadCaves::perform(Shard& shard, const LoadCaves& command) { return shard.load_caves(command.chunks); }

}  // namespace orvel::simulation
