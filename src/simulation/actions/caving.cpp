// The caving rules. Each check asks the world's indexed cave records and
// answers a plan: where the mine opens, or which wall a stroke strikes and
// what the stroke will do to it, found without striking, so a refusal
// changes nothing. The apply opens the mine or strikes the wall in place on
// the world's records, which write their document's text once; it marks the
// caves row for writing, gives the rock shard and logs the stroke.
#include "simulation/actions/caving.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"
#include "simulation/terrain_edits.hpp"
#include "support/log.hpp"
#include "world/caves.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation::actions::caving {
namespace {

using protocol::CardinalSide;
using protocol::GridCoord;
using protocol::TargetRef;
using protocol::WorldDelta;

constexpr std::string_view kLogTarget = "orvel_simulation::actions::caving";
constexpr std::string_view kPickaxe = "pickaxe";
constexpr std::string_view kRockShards = "rock_shards";
constexpr std::string_view kRock = "rock";
constexpr Experience kDiggingExperience{"digging", 1.0f};

// How far below the tile's mean surface a mine's entrance floor lies.
constexpr float kEntranceDepth = -2.15f;
// A stroke's amount; an administrator's fast mining opens a fresh wall at once.
constexpr std::uint64_t kStroke = 1;
constexpr std::uint64_t kFastStroke = 5;
constexpr std::int32_t kLevelSlope = 0;
constexpr std::int32_t kDownSlope = -20;

const Refusal kOpenInvalidTarget{"invalid_target", "Opening a mine requires a tile target", "", {}};
const Refusal kOpenMissingTool{"missing_tool", "Opening a mine requires a pickaxe", "Requires pickaxe", {}};
const Refusal kNotRock{"not_rock", "Mine entrance requires a rock tile", "Requires rock tile", {}};
const Refusal kAlreadyOpen{"already_open", "Mine is already open", "Mine already open", {}};
const Refusal kMineInvalidTarget{"invalid_target", "Mining requires a cave wall target", "", {}};
const Refusal kMineMissingTool{"missing_tool", "Mining requires a pickaxe", "Requires pickaxe", {}};
const Refusal kNotMineable{"not_mineable", "This cave wall cannot be mined", "Side wall", {}};
const Refusal kMissingCave{"missing_cave", "Cave no longer exists", "", {}};

// ---------------------------------------------------------------------------
// open_mine: an entrance cell sunk below a rock tile, facing the side the
// player asked for.

struct OpenMinePlan {
  GridCoord tile;  // world tile
  CardinalSide front_side = CardinalSide::south;
  float floor = 0.0f;
};

// A non-negative integer picks the side (above 3 is west); anything else,
// missing or not, faces south. Nothing about the side is refused.
CardinalSide requested_front_side(const protocol::JsonText& params) {
  const auto side = params.unsigned_member("front_side");
  return side ? world::cardinal_side_from_index(*side) : CardinalSide::south;
}

Checked<OpenMinePlan> check_open_mine(const Shard& shard, const RuleInput& input) {
  const auto* target = target_as<TargetRef::Tile>(input.target);
  if (target == nullptr) return std::unexpected(kOpenInvalidTarget);
  if (!has_item(shard, input.character_id, kPickaxe, 1)) return std::unexpected(kOpenMissingTool);
  const world::World& world = shard.world();
  const std::string* material =
      chunk_tile_material(world, target->chunk.x, target->chunk.z, target->local.x, target->local.z);
  if (material == nullptr || *material != kRock) return std::unexpected(kNotRock);
  const GridCoord tile = world_coord(world, target->chunk, target->local);
  const float floor = world::tile_mean_height(world, tile.x, tile.z) + kEntranceDepth;
  if (!world::CavesView(world)->can_open_mine_at(tile, floor)) return std::unexpected(kAlreadyOpen);
  return OpenMinePlan{tile, requested_front_side(input.params), floor};
}

std::vector<WorldDelta> apply_open_mine(Shard& shard, const RuleInput& input, OpenMinePlan&& plan) {
  world::caves_for_change(shard.world()).open_mine(plan.tile, plan.front_side, input.character_id, plan.floor);
  std::vector<WorldDelta> deltas;
  deltas.push_back(caves_changed(shard));
  return deltas;
}

// ---------------------------------------------------------------------------
// mine_cave_wall and mine_cave_wall_down (mine_cave_wall_with_slope): one
// stroke on a wall of a cell on the target's tile.

struct MinePlan {
  GridCoord tile;  // world tile
  CardinalSide side = CardinalSide::north;
  std::int32_t slope_degrees = 0;
  std::size_t wall = 0;  // its position in the world's wall list
  std::uint64_t amount = 0;
  world::MineWallResult result = world::MineWallResult::progressed;  // what the strike will do
};

bool fast_mining(const protocol::JsonText& params) { return params.bool_member("_admin_fast_mine") == true; }

// Whether the wall a stroke by id would strike (the first minable wall of
// that id) belongs to a cell on the tile. Reach is measured to the target's
// tile only, so a wall elsewhere must not be mined through it.
bool named_wall_on_tile(const world::IndexedCaves& caves, std::string_view wall_id, GridCoord tile) {
  const auto wall = caves.minable_wall(wall_id);
  if (!wall) return false;
  const world::CaveCell* cell = caves.cell_by_id(caves.system().walls[*wall].from_cell_id);
  return cell != nullptr && cell->tile == tile;
}

Checked<MinePlan> check_mine_cave_wall(const Shard& shard, const RuleInput& input, std::int32_t slope_degrees) {
  const auto* target = target_as<TargetRef::CaveWall>(input.target);
  if (target == nullptr) return std::unexpected(kMineInvalidTarget);
  if (!has_item(shard, input.character_id, kPickaxe, 1)) return std::unexpected(kMineMissingTool);
  const world::World& world = shard.world();
  const GridCoord tile = world_coord(world, target->chunk, target->local);
  const world::CavesView caves(world);
  if (!cave_wall_neighbor_tile_exists(world, *caves, tile.x, tile.z, target->side, target->wall_id)) {
    return std::unexpected(kNotMineable);
  }
  if (target->wall_id && !named_wall_on_tile(*caves, *target->wall_id, tile)) return std::unexpected(kNotMineable);
  const auto wall =
      target->wall_id ? caves->minable_wall(*target->wall_id) : caves->minable_wall_at(tile, target->side);
  if (!wall) return std::unexpected(kMissingCave);
  const std::uint64_t amount = fast_mining(input.params) ? kFastStroke : kStroke;
  return MinePlan{tile, target->side, slope_degrees, *wall, amount, caves->strike_result(*wall, amount)};
}

std::string_view side_name(CardinalSide side) noexcept {
  switch (side) {
    case CardinalSide::north: return "North";
    case CardinalSide::east: return "East";
    case CardinalSide::south: return "South";
    case CardinalSide::west: return "West";
  }
  return "North";
}

std::string_view result_name(world::MineWallResult result) noexcept {
  return result == world::MineWallResult::opened ? "Opened" : "Progressed";
}

std::vector<WorldDelta> apply_mine_cave_wall(Shard& shard, const RuleInput& input, MinePlan&& plan) {
  log::info(kLogTarget, "cave wall mined",
            {log::text("character_id", input.character_id), log::integer("tile_x", plan.tile.x),
             log::integer("tile_z", plan.tile.z), log::display("side", side_name(plan.side)),
             log::integer("slope_degrees", plan.slope_degrees), log::display("result", result_name(plan.result))});
  world::World& world = shard.world();
  world::caves_for_change(world).mine_wall(plan.wall, static_cast<float>(plan.slope_degrees), plan.amount,
                                           world.tile_size);
  std::vector<WorldDelta> deltas;
  // The progress is part of the document, so a stroke that leaves the wall
  // closed is stored and reported as well.
  deltas.push_back(caves_changed(shard));
  auto inventory = add_items(shard, input.character_id, std::string(kRockShards), 1);
  deltas.push_back(WorldDelta{WorldDelta::InventoryUpdated{input.character_id, std::move(inventory)}});
  shard.pending().character(input.character_id);
  return deltas;
}

constexpr Rule<OpenMinePlan> kOpenMine{check_open_mine, apply_open_mine, kDiggingExperience};
constexpr Rule<MinePlan> kMineCaveWall{
    [](const Shard& shard, const RuleInput& input) { return check_mine_cave_wall(shard, input, kLevelSlope); },
    apply_mine_cave_wall, kDiggingExperience};
constexpr Rule<MinePlan> kMineCaveWallDown{
    [](const Shard& shard, const RuleInput& input) { return check_mine_cave_wall(shard, input, kDownSlope); },
    apply_mine_cave_wall, kDiggingExperience};

}  // namespace

WorldDelta caves_changed(Shard& shard) {
  shard.pending().caves();
  // The change shares the text the world's records wrote.
  return WorldDelta{WorldDelta::CavesSnapshotChanged{shard.world().caves.text()}};
}

const ActionRule& open_mine_rule() { return kOpenMine; }
const ActionRule& mine_cave_wall_rule() { return kMineCaveWall; }
const ActionRule& mine_cave_wall_down_rule() { return kMineCaveWallDown; }

}  // namespace orvel::simulation::actions::caving
