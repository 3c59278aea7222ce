// The world snapshot, chunk and cave queries of a joining client (the
// operations of LoadWorld, LoadChunks and LoadCaves), the square of chunks
// around a centre that the snapshot's caves are cut to, and the chunk a
// character stands in.
#include "simulation/world_views.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "simulation/characters.hpp"
#include "simulation/entity_values.hpp"
#include "simulation/items.hpp"
#include "simulation/recipes.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "support/numeric.hpp"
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

namespace {

// The tile along one axis of the map under a world coordinate, kept to the
// map: single precision, in the order the map's centring gives.
std::int32_t tile_on_axis(float coordinate, std::uint32_t chunks, std::uint32_t side, float tile_size) {
  const std::uint32_t tiles = chunks * side;  // wraps like the map's own tile count
  const float tile = std::floor((static_cast<float>(tiles) * tile_size * 0.5f + coordinate) / tile_size);
  const std::int64_t highest = std::max<std::int64_t>(std::int64_t{tiles} - 1, 0);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(saturating_i32(tile), 0, highest));
}

// The caves document cut to the chunks.
protocol::JsonText caves_of(const world::World& world, const std::vector<protocol::ChunkCoord>& chunks) {
  const world::ChunkCoordSet set(chunks.begin(), chunks.end());
  return world::caves_json_for_chunks(world, set);
}

}  // namespace

std::optional<protocol::ChunkCoord> chunk_kept_to_map(const world::World& world, const world::WorldPosition& position) {
  const float x = position[0];
  const float z = position[2];
  // A tile size that is not a number passes: its tiles come out as 0.
  if (!std::isfinite(x) || world.chunks_y == 0 || world.chunks_x == 0 || !std::isfinite(z) ||
      world.tile_size <= 0.0f) {
    return std::nullopt;
  }
  const std::uint32_t side = world.chunk_tiles_per_side == 0 ? 1 : world.chunk_tiles_per_side;
  const std::int32_t tile_x = tile_on_axis(x, world.chunks_x, side, world.tile_size);
  const std::int32_t tile_z = tile_on_axis(z, world.chunks_y, side, world.tile_size);
  // Both tiles are at least 0, so the division rounds down.
  return protocol::ChunkCoord{static_cast<std::int32_t>(std::int64_t{tile_x} / side),
                              static_cast<std::int32_t>(std::int64_t{tile_z} / side)};
}

LoadWorld::Reply LoadWorld::perform(Shard& shard, const LoadWorld& command) {
  const std::string& character_id = command.character_id;
  const auto radius = std::bit_cast<std::int32_t>(command.radius);
  correct_character_position(shard, character_id);
  const world::World& world = shard.world();

  LoadedWorld loaded;
  protocol::ChunkCoord centre = command.center_chunk;
  if (const auto character = world.characters.find(character_id); character != world.characters.end()) {
    if (const auto chunk = world::world_to_chunk(world, character->second.position)) centre = *chunk;
    loaded.character_chunk = chunk_kept_to_map(world, character->second.position);
  }
  std::vector<protocol::ChunkCoord> square =
      chunk_square_around(centre.x, centre.z, radius, chunk_grid_with_margin(world));
  // A square wholly beyond the map and its margin is kept to nothing, but an
  // empty list would ask for the whole caves document: its centre stands for
  // it, and sees what the square would (no cave on a map whose cells lie on it).
  if (square.empty() && radius >= 0) square.push_back(centre);

  protocol::WorldSnapshot& snapshot = loaded.snapshot;
  snapshot.world_id = world.world_id;
  snapshot.terrain = terrain_info(world);
  snapshot.item_definitions = item_definitions_for_client();
  snapshot.recipe_definitions = recipe_definitions_for_client();
  // Chunks (with their structures) travel in their own messages: `chunks`
  // stays empty and `structures` the empty object.
  snapshot.chunks.clear();
  snapshot.structures = nlohmann::json::object();
  snapshot.caves = caves_of(world, square);
  snapshot.trees = world::trees_to_json_sorted(world);
  snapshot.item_piles.reserve(world.item_piles.size());
  for (const auto& [id, pile] : world.item_piles) snapshot.item_piles.push_back(item_pile_value(pile));
  snapshot.players.reserve(world.characters.size());
  for (const auto& [id, character] : world.characters) snapshot.players.push_back(character_value(character));
  return loaded;
}

// The reply names the shard's own world whatever the request said.
LoadChunks::Reply LoadChunks::perform(Shard& shard, const LoadChunks& command) {
  return protocol::TerrainChunksSnapshot{shard.world().world_id, world::chunk_snapshots(shard.world(), command.chunks)};
}

LoadCaves::Reply LoadCaves::perform(Shard& shard, const LoadCaves& command) {
  return caves_of(shard.world(), command.chunks);
}

}  // namespace orvel::simulation
