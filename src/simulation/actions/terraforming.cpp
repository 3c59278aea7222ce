// The terraforming rules. Each check reads the terrain and the requester's
// inventory and answers a plan or a refusal; the apply changes the corners or
// the material, moves the dirt, logs the acceptance and marks the chunks and
// the character for writing. The rules log their acceptances at info and
// some refusals at warn.
#include "simulation/actions/terraforming.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"
#include "simulation/terrain_edits.hpp"
#include "support/log.hpp"
#include "support/numeric.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation::actions::terraforming {
namespace {

using protocol::ChunkCoord;
using protocol::GridCoord;
using protocol::TargetRef;
using protocol::WorldDelta;

// The log target every warn and info line of these rules is written under.
constexpr std::string_view kLogTarget = "orvel_simulation::actions::terraforming";
// Item ids this file compares against inventories and tile materials; the shovel is only asked
// for, never consumed.
constexpr std::string_view kShovel = "shovel";
constexpr std::string_view kDirt = "dirt";
constexpr std::string_view kPackedDirt = "packed_dirt";
constexpr std::string_view kRock = "rock";
// Digging experience per accepted action: packing gives 0.5, whole-tile earth moving (flatten and
// level) 2.0, a single corner step 1.0; the rules bind them at the bottom of the file.
constexpr Experience kPackExperience{"digging", 0.5f};
constexpr Experience kEarthMovingExperience{"digging", 2.0f};
constexpr Experience kCornerExperience{"digging", 1.0f};

// Refusals, with the reason the list of available actions shows for each.
const Refusal kPackInvalidTarget{"invalid_target", "Pack ground requires a tile target", "", {}};
// The invalid-target refusals carry an empty third text, unlike the others below, which each give
// a short label.
const Refusal kFlattenInvalidTarget{"invalid_target", "Flattening requires a tile target", "", {}};
const Refusal kLevelInvalidTarget{"invalid_target", "Level requires a tile target", "", {}};
const Refusal kCornerInvalidTarget{"invalid_target", "Terraforming requires a corner target", "", {}};
const Refusal kMissingChunk{"missing_chunk", "Target chunk does not exist", "No terrain", {}};
const Refusal kMissingTile{"missing_tile", "Target tile does not exist", "No tile", {}};
const Refusal kMissingStandingTile{"missing_tile", "Standing tile does not exist", "No standing tile", {}};
const Refusal kMissingCorner{"missing_corner", "Target corner does not exist", "No corner", {}};
const Refusal kNotPackable{"not_packable", "Target tile cannot be packed", "Cannot pack", {}};
const Refusal kFlattenMissingTool{"missing_tool", "Flattening requires a shovel", "Requires shovel", {}};
const Refusal kLevelMissingTool{"missing_tool", "Leveling requires a shovel", "Requires shovel", {}};
const Refusal kCornerMissingTool{"missing_tool", "Terraforming requires a shovel", "Requires shovel", {}};
const Refusal kAlreadyFlat{"already_flat", "Target tile is already flat", "Already flat", {}};
const Refusal kAlreadyLevel{"already_level", "Target tile is already level", "Already level", {}};
// kNoCharacter and kNotOnTerrain share their code and message and differ only in the short label,
// so a client sees whether the character or the terrain was missing.
const Refusal kNoCharacter{"invalid_position", "Character is not standing on terrain", "No character", {}};
const Refusal kNotOnTerrain{"invalid_position", "Character is not standing on terrain", "No terrain", {}};
const Refusal kNotAdjacent{"not_adjacent", "Level target must be adjacent", "Not adjacent", {}};
const Refusal kStandingNotFlat{"standing_tile_not_flat", "Stand on a flat tile", "Stand on flat tile", {}};
const Refusal kFlattenNeedsDirt{"missing_material", "Flattening requires dirt", "Needs dirt", {}};
const Refusal kLevelNeedsDirt{"missing_material", "Leveling requires dirt", "Needs dirt", {}};
const Refusal kRaiseNeedsDirt{"missing_material", "Raising a corner requires dirt", "Needs dirt", {}};

// A plain refusal with no log line, used for the ordinary outcomes such as a missing tool or too
// little dirt.
std::unexpected<Refusal> refused(const Refusal& refusal) { return std::unexpected(refusal); }

// A refusal logged at warn with only its message.
std::unexpected<Refusal> refused_with_warning(const Refusal& refusal, std::string_view event) {
  // The lambda only captures the event text; it is handed to the refusal through warned, so the
  // warn line is tied to the refusal rather than written here.
  return std::unexpected(refusal.warned([event] { log::warn(kLogTarget, event); }));
}

// Like refused_with_warning, with the chunk coordinates added as fields; the chunk is captured by
// value.
std::unexpected<Refusal> refused_with_chunk(const Refusal& refusal, std::string_view event, ChunkCoord chunk) {
  return std::unexpected(refusal.warned([event, chunk] {
    log::warn(kLogTarget, event, {log::integer("chunk_x", chunk.x), log::integer("chunk_z", chunk.z)});
  }));
}

// Adds the chunk and the chunk-local tile coordinates, four integer fields in all.
std::unexpected<Refusal> refused_with_tile(const Refusal& refusal, std::string_view event, ChunkCoord chunk,
                                           GridCoord tile) {
  return std::unexpected(refusal.warned([event, chunk, tile] {
    log::warn(kLogTarget, event,
              {log::integer("chunk_x", chunk.x), log::integer("chunk_z", chunk.z), log::integer("tile_x", tile.x),
               log::integer("tile_z", tile.z)});
  }));
}

// The four corners added with wrapping arithmetic, so extreme heights wrap rather than being
// undefined behaviour; e.g. 3, 4, 4 and 5 give 16.
std::int32_t corner_sum(const TileCorners& corners) noexcept {
  return wrapping_add(wrapping_add(corners[0], corners[1]), wrapping_add(corners[2], corners[3]));
}

// True when all four corners hold one height, the test for "already flat" and for a flat standing
// tile.
bool all_equal(const TileCorners& corners) noexcept {
  return corners[0] == corners[1] && corners[1] == corners[2] && corners[2] == corners[3];
}

// How many dirt a negative net change takes (the magnitude, without the
// overflow of negating the smallest value).
std::uint32_t dirt_owed(std::int32_t change) noexcept { return 0u - static_cast<std::uint32_t>(change); }

// Every world corner of a tile set to one height, in corner order.
void set_tile_height(world::World& world, GridCoord tile, std::int32_t height, std::vector<WorldDelta>& deltas) {
  // A tile at world (x, z) owns the corners (x, z), (x+1, z), (x, z+1) and (x+1, z+1); the +1
  // wraps instead of overflowing.
  const std::int32_t x1 = wrapping_add(tile.x, 1);
  const std::int32_t z1 = wrapping_add(tile.z, 1);
  set_world_corner_height(world, tile.x, tile.z, height, deltas);
  set_world_corner_height(world, x1, tile.z, height, deltas);
  set_world_corner_height(world, tile.x, z1, height, deltas);
  set_world_corner_height(world, x1, z1, height, deltas);
}

// Gives dirt for a positive net change and takes it for a negative one, with
// the inventory change; nothing moves for 0. A negative change was covered by
// the check, so the removal finds its stack.
void settle_dirt(Shard& shard, const std::string& character_id, std::int32_t change, std::vector<WorldDelta>& deltas) {
  // Skips the inventory delta entirely, so a change that nets to zero sends no InventoryUpdated.
  if (change == 0) return;
  std::vector<protocol::ItemStack> inventory;
  if (change > 0) {
    // The giving branch has no failure path here; add_items returns the inventory after the
    // addition.
    inventory = add_items(shard, character_id, std::string(kDirt), static_cast<std::uint32_t>(change));
  } else {
    auto after = remove_items(shard, character_id, kDirt, dirt_owed(change));
    // If the removal fails, no inventory delta is recorded and the terrain change already made
    // stands.
    if (!after) return;
    inventory = std::move(*after);
  }
  // The whole inventory after the change goes out, not just the dirt stack.
  deltas.push_back(WorldDelta{WorldDelta::InventoryUpdated{character_id, std::move(inventory)}});
}

// The chunks the changes name, and the character when it exists.
void mark_rows(Shard& shard, const std::string& character_id, const std::vector<WorldDelta>& deltas) {
  // The chunks are found from the deltas themselves, so only chunks that actually changed are
  // queued for writing.
  save_touched_chunks(shard, deltas);
  // The character is queued only if it still exists, since the id comes from the request.
  if (shard.world().characters.contains(character_id)) shard.pending().character(character_id);
}

// The log takes 64-bit integers, so the size is narrowed to int64 for the "deltas" field.
std::int64_t delta_count(const std::vector<WorldDelta>& deltas) noexcept {
  return static_cast<std::int64_t>(deltas.size());
}

// ---------------------------------------------------------------------------
// pack_ground: the tile's material becomes packed dirt. No tool is asked for.

struct PackPlan {
  // The target chunk and its chunk-local tile, copied from the request so the apply needs no new
  // lookup of the target.
  ChunkCoord chunk;
  GridCoord tile;
};

// Checks run in order: tile target, existing chunk, tile inside the chunk and inside its material
// list, then packable material; the first failure is returned.
Checked<PackPlan> check_pack_ground(const Shard& shard, const RuleInput& input) {
  const auto* target = target_as<TargetRef::Tile>(input.target);
  if (target == nullptr) return refused_with_warning(kPackInvalidTarget, "pack_ground rejected: invalid target");
  const world::TerrainChunk* chunk = world::chunk_at(shard.world(), target->chunk.x, target->chunk.z);
  if (chunk == nullptr) return refused_with_chunk(kMissingChunk, "pack_ground rejected: missing chunk", target->chunk);
  const GridCoord tile = target->local;
  const std::int64_t size = chunk->size;
  // The index check guards a chunk whose material list is shorter than size*size: such a tile
  // counts as missing rather than being read out of range. E.g. size 16, tile (3, 2) reads index
  // 35.
  if (tile.x < 0 || tile.z < 0 || tile.x >= size || tile.z >= size ||
      std::int64_t{tile.z} * size + tile.x >= static_cast<std::int64_t>(chunk->tile_materials.size())) {
    return refused_with_tile(kMissingTile, "pack_ground rejected: missing tile", target->chunk, tile);
  }
  const std::string& material =
      chunk->tile_materials[static_cast<std::size_t>(std::int64_t{tile.z} * size + tile.x)];
  // Only packed dirt and rock are refused; every other material, whatever it is, may be packed.
  if (material == kPackedDirt || material == kRock) {
    return std::unexpected(kNotPackable.warned([chunk_coord = target->chunk, tile, material] {
      log::warn(kLogTarget, "pack_ground rejected: material cannot be packed",
                {log::integer("chunk_x", chunk_coord.x), log::integer("chunk_z", chunk_coord.z),
                 log::integer("tile_x", tile.x), log::integer("tile_z", tile.z), log::text("material", material)});
    }));
  }
  return PackPlan{target->chunk, tile};
}

std::vector<WorldDelta> apply_pack_ground(Shard& shard, const RuleInput&, PackPlan&& plan) {
  log::info(kLogTarget, "pack_ground accepted",
            {log::integer("chunk_x", plan.chunk.x), log::integer("chunk_z", plan.chunk.z),
             log::integer("tile_x", plan.tile.x), log::integer("tile_z", plan.tile.z)});
  std::vector<WorldDelta> deltas;
  // The material is set only if the chunk is found again; the delta is then recorded either way.
  if (world::TerrainChunk* chunk = world::chunk_at(shard.world(), plan.chunk.x, plan.chunk.z)) {
    world::set_tile_material(*chunk, plan.tile.x, plan.tile.z, std::string(kPackedDirt));
  }
  deltas.push_back(WorldDelta{WorldDelta::TileMaterialChanged{plan.chunk, plan.tile, std::string(kPackedDirt)}});
  save_touched_chunks(shard, deltas);  // the character is written only with its experience
  return deltas;
}

// ---------------------------------------------------------------------------
// flatten_tile: the four corners go to the floor of their mean; the
// remainder comes back as dirt.

struct FlattenPlan {
  // Chunk and local tile are kept for the log; the world tile is what the height is written
  // through.
  ChunkCoord chunk;
  GridCoord local;
  GridCoord tile;  // world tile
  std::int32_t height = 0;
  std::int32_t remainder = 0;
};

// Order: tile target, tile corners, shovel, not already flat, then dirt only when the remainder is
// negative.
Checked<FlattenPlan> check_flatten_tile(const Shard& shard, const RuleInput& input) {
  const auto* target = target_as<TargetRef::Tile>(input.target);
  if (target == nullptr) return refused_with_warning(kFlattenInvalidTarget, "flatten_tile rejected: invalid target");
  const auto corners =
      chunk_tile_corners(shard.world(), target->chunk.x, target->chunk.z, target->local.x, target->local.z);
  if (!corners) {
    return refused_with_tile(kMissingTile, "flatten_tile rejected: missing tile corners", target->chunk,
                             target->local);
  }
  if (!has_item(shard, input.character_id, kShovel, 1)) return refused(kFlattenMissingTool);
  if (all_equal(*corners)) {
    return refused_with_tile(kAlreadyFlat, "flatten_tile rejected: tile is already flat", target->chunk,
                             target->local);
  }
  // The floor of the mean, taken in single precision: exact for every sum up
  // to 2^24 in magnitude, where the remainder is 0 to 3.
  const std::int32_t sum = corner_sum(*corners);
  // Worked case: corners 1, 2, 2, 2 sum to 7, 7*0.25 = 1.75 floors to 1, remainder 7-4 = 3, so
  // three dirt are given. With -1, -2, -2, -2 the sum -7 floors to -2 and the remainder is 1, so
  // flooring keeps it non-negative.
  const std::int32_t height = saturating_i32(std::floor(static_cast<float>(sum) * 0.25f));
  const std::int32_t remainder = wrapping_sub(sum, wrapping_mul(4, height));
  // A negative remainder only comes from float rounding beyond the exact range; it is then charged
  // in dirt like a lowering.
  if (remainder < 0 && !has_item(shard, input.character_id, kDirt, dirt_owed(remainder))) {
    return refused(kFlattenNeedsDirt);
  }
  return FlattenPlan{target->chunk, target->local, world_coord(shard.world(), target->chunk, target->local), height,
                     remainder};
}

// The heights are set first so their deltas come before the inventory delta in the returned list.
std::vector<WorldDelta> apply_flatten_tile(Shard& shard, const RuleInput& input, FlattenPlan&& plan) {
  std::vector<WorldDelta> deltas;
  set_tile_height(shard.world(), plan.tile, plan.height, deltas);
  settle_dirt(shard, input.character_id, plan.remainder, deltas);
  log::info(kLogTarget, "flatten_tile accepted",
            {log::integer("chunk_x", plan.chunk.x), log::integer("chunk_z", plan.chunk.z),
             log::integer("tile_x", plan.local.x), log::integer("tile_z", plan.local.z),
             log::integer("height", plan.height), log::integer("deltas", delta_count(deltas))});
  mark_rows(shard, input.character_id, deltas);
  return deltas;
}

// ---------------------------------------------------------------------------
// level_tile: a tile beside the one the character stands on goes to the
// standing tile's height; the net change is paid or returned in dirt.

struct LevelPlan {
  // Both tiles are in world tile coordinates, so adjacency can cross a chunk border.
  GridCoord target;    // world tile
  GridCoord standing;  // world tile
  std::int32_t height = 0;
  std::int32_t change = 0;  // dirt given (positive) or taken (negative)
};

// The world tile under the character, or why there is none.
std::expected<GridCoord, Refusal> standing_tile(const world::World& world, const std::string& character_id) {
  // Maps the character's x and z through a grid centred on the origin: with tile size 2 and 32
  // tiles per side, x = -32 gives tile 0, x = 31.9 gives 31, and x = 32 is off the terrain.
  auto character = world.characters.find(character_id);
  if (character == world.characters.end()) return std::unexpected(kNoCharacter);
  const float x = character->second.position[0];
  const float z = character->second.position[2];
  const float s = world.tile_size;
  // The terrain's width and height in tiles: tiles per chunk side times the chunk count on each
  // axis.
  const auto w = static_cast<std::int32_t>(world.chunk_tiles_per_side * world.chunks_x);
  const auto h = static_cast<std::int32_t>(world.chunk_tiles_per_side * world.chunks_y);
  // Non-finite positions, a non-positive tile size and an empty grid are all refused before any
  // division.
  if (!std::isfinite(x) || !std::isfinite(z) || !(s > 0.0f) || w <= 0 || h <= 0) {
    return std::unexpected(kNotOnTerrain);
  }
  const float wf = static_cast<float>(w);
  const float hf = static_cast<float>(h);
  const float fx = (x + (s * wf) * 0.5f) / s;
  const float fz = (z + (s * hf) * 0.5f) / s;
  // Written so that a NaN (an infinite tile size) is off the terrain too.
  if (!(fz < hf) || !(fx < wf) || !(fx >= 0.0f) || !(fz >= 0.0f)) return std::unexpected(kNotOnTerrain);
  // Both coordinates are already known to lie in [0, w) and [0, h), so flooring gives an in-range
  // tile.
  return GridCoord{saturating_i32(std::floor(fx)), saturating_i32(std::floor(fz))};
}

// Differences are taken in 64 bits so extreme coordinates can't overflow; (3,4) and (4,4) give 1
// and are adjacent, a diagonal gives 2 and the same tile gives 0, both refused.
bool orthogonally_adjacent(GridCoord a, GridCoord b) noexcept {
  const std::int64_t dx = std::int64_t{a.x} - b.x;
  const std::int64_t dz = std::int64_t{a.z} - b.z;
  return (dx < 0 ? -dx : dx) + (dz < 0 ? -dz : dz) == 1;
}

// The shovel is asked for before the character's position, so a character without one gets the
// tool refusal even when off the terrain.
Checked<LevelPlan> check_level_tile(const Shard& shard, const RuleInput& input) {
  const auto* target = target_as<TargetRef::Tile>(input.target);
  if (target == nullptr) return refused_with_warning(kLevelInvalidTarget, "level_tile rejected: invalid target");
  if (!has_item(shard, input.character_id, kShovel, 1)) return refused(kLevelMissingTool);
  const world::World& world = shard.world();
  auto standing = standing_tile(world, input.character_id);
  // A standing-tile refusal (no character or off the terrain) is passed on as it is.
  if (!standing) return std::unexpected(std::move(standing.error()));
  const GridCoord tile = world_coord(world, target->chunk, target->local);
  if (!orthogonally_adjacent(tile, *standing)) return refused(kNotAdjacent);
  const auto standing_corners = world_tile_corners(world, standing->x, standing->z);
  if (!standing_corners) return refused(kMissingStandingTile);
  if (!all_equal(*standing_corners)) return refused(kStandingNotFlat);
  // The standing tile is flat, so any corner gives its height.
  const std::int32_t height = (*standing_corners)[0];
  const auto corners = chunk_tile_corners(world, target->chunk.x, target->chunk.z, target->local.x, target->local.z);
  if (!corners) return refused(kMissingTile);
  // A tile that is flat at another height is still levelled, as is one with unequal corners whose
  // mean equals the height.
  if (all_equal(*corners) && (*corners)[0] == height) return refused(kAlreadyLevel);
  // Net earth moved in height steps: standing height 5 and target corners 4, 5, 6, 7 give 22 - 20
  // = 2 dirt returned; corners 3, 3, 3, 3 give 12 - 20 = -8, so eight dirt are needed.
  const std::int32_t change = wrapping_sub(corner_sum(*corners), wrapping_mul(4, height));
  if (change < 0 && !has_item(shard, input.character_id, kDirt, dirt_owed(change))) return refused(kLevelNeedsDirt);
  return LevelPlan{tile, *standing, height, change};
}

std::vector<WorldDelta> apply_level_tile(Shard& shard, const RuleInput& input, LevelPlan&& plan) {
  std::vector<WorldDelta> deltas;
  // Only the target tile's corners are written; corners it shares with the standing tile already
  // hold the height, since the standing tile is flat.
  set_tile_height(shard.world(), plan.target, plan.height, deltas);
  settle_dirt(shard, input.character_id, plan.change, deltas);
  log::info(kLogTarget, "level_tile accepted",
            {log::text("character_id", input.character_id), log::integer("target_x", plan.target.x),
             log::integer("target_z", plan.target.z), log::integer("standing_x", plan.standing.x),
             log::integer("standing_z", plan.standing.z), log::integer("height", plan.height),
             log::integer("deltas", delta_count(deltas))});
  mark_rows(shard, input.character_id, deltas);
  return deltas;
}

// ---------------------------------------------------------------------------
// raise_corner and lower_corner (change_corner_height): one corner, every
// copy of it, one height step up for one dirt or down for one dirt back.

struct CornerPlan {
  // change is +1 for raising and -1 for lowering; height is the corner's new value, worked out by
  // the check.
  ChunkCoord chunk;
  GridCoord local;
  GridCoord corner;  // world corner
  std::int32_t height = 0;
  std::int32_t change = 0;
};

// Shared by raise and lower, which differ only in change; lowering asks for no dirt.
Checked<CornerPlan> check_change_corner_height(const Shard& shard, const RuleInput& input, std::int32_t change) {
  const auto* target = target_as<TargetRef::Corner>(input.target);
  if (target == nullptr) {
    return refused_with_warning(kCornerInvalidTarget, "change_corner_height rejected: invalid target");
  }
  if (!has_item(shard, input.character_id, kShovel, 1)) return refused(kCornerMissingTool);
  const world::TerrainChunk* chunk = world::chunk_at(shard.world(), target->chunk.x, target->chunk.z);
  if (chunk == nullptr) {
    return refused_with_chunk(kMissingChunk, "change_corner_height rejected: missing chunk", target->chunk);
  }
  const GridCoord local = target->local;
  const std::int64_t size = chunk->size;
  // Corners are stored in rows of size+1: with size 16, local corner (16, 2) is index 17*2 + 16 =
  // 50.
  const std::int64_t index = (size + 1) * local.z + local.x;
  // The far edge (local == size) is the chunk's own copy of a shared corner.
  if (local.x < 0 || local.z < 0 || local.x > size || local.z > size ||
      index >= static_cast<std::int64_t>(chunk->corner_heights.size())) {
    return std::unexpected(kMissingCorner.warned([chunk_coord = target->chunk, local] {
      log::warn(kLogTarget, "change_corner_height rejected: missing corner",
                {log::integer("chunk_x", chunk_coord.x), log::integer("chunk_z", chunk_coord.z),
                 log::integer("corner_x", local.x), log::integer("corner_z", local.z)});
    }));
  }
  // Raising one step always costs exactly one dirt, whatever the corner's height.
  if (change > 0 && !has_item(shard, input.character_id, kDirt, 1)) return refused(kRaiseNeedsDirt);
  // The new height comes from this chunk's copy of the corner; a corner at 10 becomes 11 when
  // raised and 9 when lowered.
  const std::int32_t height = wrapping_add(chunk->corner_heights[static_cast<std::size_t>(index)], change);
  return CornerPlan{target->chunk, local, world_coord(shard.world(), target->chunk, local), height, change};
}

std::vector<WorldDelta> apply_change_corner_height(Shard& shard, const RuleInput& input, CornerPlan&& plan) {
  std::vector<WorldDelta> deltas;
  // Every copy takes the new height, also one that held another value.
  set_world_corner_height(shard.world(), plan.corner.x, plan.corner.z, plan.height, deltas);
  // Lowering gives the dirt it digs out; raising takes the dirt it piles up.
  settle_dirt(shard, input.character_id, -plan.change, deltas);
  log::info(kLogTarget, "change_corner_height accepted",
            {log::integer("chunk_x", plan.chunk.x), log::integer("chunk_z", plan.chunk.z),
             log::integer("corner_x", plan.local.x), log::integer("corner_z", plan.local.z),
             log::integer("height", plan.height), log::integer("deltas", delta_count(deltas))});
  mark_rows(shard, input.character_id, deltas);
  return deltas;
}

// Each rule binds a check, the apply that receives that check's plan, and the experience; the plan
// type ties the two together at compile time.
constexpr Rule<PackPlan> kPackGround{check_pack_ground, apply_pack_ground, kPackExperience};
constexpr Rule<FlattenPlan> kFlattenTile{check_flatten_tile, apply_flatten_tile, kEarthMovingExperience};
constexpr Rule<LevelPlan> kLevelTile{check_level_tile, apply_level_tile, kEarthMovingExperience};
// The lambdas fix the step's sign so raise and lower share one check and one apply.
constexpr Rule<CornerPlan> kRaiseCorner{
    [](const Shard& shard, const RuleInput& input) { return check_change_corner_height(shard, input, +1); },
    apply_change_corner_height, kCornerExperience};
constexpr Rule<CornerPlan> kLowerCorner{
    [](const Shard& shard, const RuleInput& input) { return check_change_corner_height(shard, input, -1); },
    apply_change_corner_height, kCornerExperience};

}  // namespace

// Each returns a reference to a namespace-scope constant that lives for the whole run, matching
// the rule pointer a table row holds.
const ActionRule& pack_ground_rule() { return kPackGround; }
const ActionRule& flatten_tile_rule() { return kFlattenTile; }
const ActionRule& level_tile_rule() { return kLevelTile; }
const ActionRule& raise_corner_rule() { return kRaiseCorner; }
const ActionRule& lower_corner_rule() { return kLowerCorner; }

}  // namespace orvel::simulation::actions::terraforming
