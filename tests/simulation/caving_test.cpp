// The caving rules performed: the mine's entrance and the side it faces, the
// strokes that open a wall, fast mining and mining down, the stroke's log
// line, and the caves and character rows that reach the store. Their
// refusals are in the refusal harness.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "gathering_rules_support.hpp"
#include "rules_test_support.hpp"
#include "simulation/actions/caving.hpp"
#include "shard_test_support.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_task.hpp"
#include "world/caves.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation {
namespace {

using nlohmann::json;
using protocol::CardinalSide;
using protocol::ChunkCoord;
using protocol::GridCoord;
using protocol::ItemStack;
using protocol::WorldDelta;
using testing::action;
using testing::cave_wall_target;
using testing::inventory_changed;
using testing::skill_changed;
using testing::tile_target;

// Chunk (0, 0): every tile target and cave-wall target in these tests names it, and the mine and
// its walls lie inside it.
constexpr ChunkCoord c00{0, 0};
// The miner's only item, so each inventory a stroke is expected to leave starts with it and then
// holds the rock shards the strokes have added.
const ItemStack kPickaxe{"pickaxe", 1};
// The fixed head of the single line a wall stroke logs, up to the miner's id. Tests append the
// tile, side, slope and result fields and a newline, then match with ends_with, so anything
// earlier on the line is not compared.
const std::string kCavingLog = " INFO orvel_simulation::actions::caving: cave wall mined character_id=\"miner\" ";

// The flat 2 × 2 world at height 0 with rock on tile (1, 1), where "miner"
// stands with a pickaxe.
world::World rock_world() {
  // Height 0 puts every tile's mean surface at 0, so an entrance floor opened here lands at
  // exactly -2.15.
  world::World world = testing::flat_world(0);
  // Materials are indexed x + z × 4 inside a chunk of 4 tiles a side, so 1 + 1 * 4 is tile (1, 1);
  // the availability test uses 2 + 1 * 4 for tile (2, 1).
  world.chunks.at(c00).tile_materials[1 + 1 * 4] = "rock";
  // At 2 units a tile with x and z starting at -8, tile (1, 1) spans -6 to -4 on both axes, so
  // (-5, -5) is its centre.
  world.characters.emplace("miner", testing::character("miner", -5.0f, -5.0f, {kPickaxe}));
  return world;
}

// The floor height open_mine is expected to store: the tile's mean height less 2.15. At height 0
// that is -2.15, and on a 40-step world of 0.05 it is 2.0 - 2.15 = -0.15.
float entrance_floor(const world::World& world, GridCoord tile) {
  return world::tile_mean_height(world, tile.x, tile.z) + -2.15f;
}

// rock_world() with a mine on tile (1, 1) facing south: cell
// cave-cell-000000 with its walls east (wall-1), south (wall-2) and west
// (wall-3), each leading onto a stored tile.
world::World mine_world() {
  world::World world = rock_world();
  world::CaveSystem caves;
  // Opened on the records rather than through the action, so the miner starts with no digging
  // skill and a first stroke raises it to exactly 1.
  caves.open_mine({1, 1}, CardinalSide::south, "miner", entrance_floor(world, {1, 1}));
  world.caves = world::WorldCaves(caves);
  return world;
}

// Parses the world's caves document back into records, so the tests check what the stored text
// holds rather than any live object.
world::CaveSystem caves_of(const world::World& world) {
  return world::CaveSystem::from_json(world.caves.document(), world.tile_size);
}

// Finds a wall by id, or gives nullptr when there is none, which callers assert against. The
// pointer points into `caves` and lives only as long as it does.
const world::CaveWall* wall_of(const world::CaveSystem& caves, const std::string& wall_id) {
  auto wall = std::ranges::find(caves.walls, wall_id, &world::CaveWall::wall_id);
  return wall == caves.walls.end() ? nullptr : &*wall;
}

// The first cell on the tile, or nullptr; like wall_of, it borrows from `caves`.
const world::CaveCell* cell_on(const world::CaveSystem& caves, GridCoord tile) {
  auto cell = std::ranges::find(caves.cells, tile, &world::CaveCell::tile);
  return cell == caves.cells.end() ? nullptr : &*cell;
}

// The expected caves delta, built from the world's caves text as it stands, so callers read it
// only after perform has returned.
WorldDelta caves_changed(const world::WorldCaves& caves) {
  return WorldDelta{WorldDelta::CavesSnapshotChanged{caves.text()}};
}

TEST(OpenMine, TheEntranceFacesTheRequestedSideAndIsStored) {
  struct Case {
    std::string name;
    json params;
    CardinalSide front;
  };
  // Absent, null, negative, fractional, text or boolean values, and params that are not an object,
  // all fall back to south. The integers 0, 1 and 3 give north, east and west, signed or unsigned,
  // and larger ones such as 7 and the largest 64-bit value give west.
  const std::vector<Case> cases{
      {"no params", nullptr, CardinalSide::south},
      {"no member", json::object(), CardinalSide::south},
      {"null", {{"front_side", nullptr}}, CardinalSide::south},
      {"0", {{"front_side", 0}}, CardinalSide::north},
      {"1", {{"front_side", 1}}, CardinalSide::east},
      {"1 unsigned", {{"front_side", 1u}}, CardinalSide::east},
      {"3", {{"front_side", 3}}, CardinalSide::west},
      {"7", {{"front_side", 7}}, CardinalSide::west},
      {"largest", {{"front_side", UINT64_MAX}}, CardinalSide::west},
      {"-1", {{"front_side", -1}}, CardinalSide::south},
      {"1.0", {{"front_side", 1.0}}, CardinalSide::south},
      {"\"1\"", {{"front_side", "1"}}, CardinalSide::south},
      {"true", {{"front_side", true}}, CardinalSide::south},
      {"params not an object", json::array({1}), CardinalSide::south},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shard and store for each case: the mine a case opens stays on tile (1, 1), and a
    // second open_mine there is refused as already open.
    testing::ShardOnDisk disk(rock_world());
    Shard& shard = disk.shard();
    testing::LogCapture log;
    const ActionOutcome outcome = RequestAction::perform(shard, {"miner", action("open_mine", tile_target(c00, {1, 1}), c.params)});
    // Opening a mine gives one digging point and no items, unlike a wall stroke.
    EXPECT_EQ(outcome, ActionOutcome::success({caves_changed(shard.world().caves),
                                               skill_changed("miner", "digging", 1.0f)}));
    EXPECT_TRUE(log.matching({"orvel_simulation::actions::"}).empty()) << "opening a mine logs nothing of its own";

    const world::CaveSystem caves = caves_of(shard.world());
    ASSERT_EQ(caves.mines.size(), 1u);
    // The mine records who opened it.
    EXPECT_EQ(caves.mines[0].created_by, std::optional<std::string>("miner"));
    ASSERT_EQ(caves.cells.size(), 1u);
    const world::CaveCell& cell = caves.cells[0];
    EXPECT_EQ(cell.tile, (GridCoord{1, 1}));
    EXPECT_EQ(cell.front_side, c.front);
    // Exact because flat_world(0) puts the mean surface at 0, and 0 + -2.15 is -2.15.
    EXPECT_EQ(cell.floor_height, -2.15f);
    // The entrance opens to the surface behind its front: no wall there.
    EXPECT_EQ(caves.walls.size(), 3u);
    // For example, with south in front the missing wall is north, leaving east, south and west.
    for (const world::CaveWall& wall : caves.walls) EXPECT_NE(wall.side, world::opposite_side(c.front));
    testing::expect_stored(shard);
  }
}

TEST(OpenMine, TheEntranceFloorLiesBelowTheTilesMeanSurface) {
  world::World world = testing::flat_world(40);
  world.height_step = 0.05f;
  world.chunks.at(c00).tile_materials[1 + 1 * 4] = "rock";
  world.characters.emplace("miner", testing::character("miner", -5.0f, -5.0f, {kPickaxe}));
  // A null store: this shard keeps no file, which the test does not need.
  Shard shard(std::move(world), nullptr);
  ASSERT_TRUE(RequestAction::perform(shard, {"miner", action("open_mine", tile_target(c00, {1, 1}))}).response.ok);
  const world::CaveSystem caves = caves_of(shard.world());
  ASSERT_EQ(caves.cells.size(), 1u);
  // 40 steps of 0.05 put every corner, and so the mean, at 2.0.
  EXPECT_EQ(world::tile_mean_height(shard.world(), 1, 1), 40 * 0.05f);
  // The same sum the action is expected to form, so equality is exact; the next check confirms it
  // lies within 1e-6 of -0.15.
  EXPECT_EQ(caves.cells[0].floor_height, 40 * 0.05f + -2.15f);
  EXPECT_NEAR(caves.cells[0].floor_height, -0.15f, 1e-6f);

  // A second mine at the same height overlaps the first.
  EXPECT_EQ(RequestAction::perform(shard, {"miner", action("open_mine", tile_target(c00, {1, 1}))}),
            ActionOutcome::refusal("already_open", "Mine is already open"));
}

TEST(MineCaveWall, FiveStrokesOpenAFreshWallAndASixthIsRefused) {
  testing::ShardOnDisk disk(mine_world());
  Shard& shard = disk.shard();
  const float floor = entrance_floor(shard.world(), {1, 1});
  // Wall-2 is the south wall; this one target is struck five times and then once more.
  const auto south = action("mine_cave_wall", cave_wall_target(c00, {1, 1}, CardinalSide::south));
  for (std::uint32_t stroke = 1; stroke <= 5; ++stroke) {
    SCOPED_TRACE(stroke);
    // A fresh wall takes five strokes, and only the fifth opens it.
    const bool opens = stroke == 5;
    testing::LogCapture log;
    const ActionOutcome outcome = RequestAction::perform(shard, {"miner", south});
    // Each stroke adds one rock shard and one digging point, so after stroke n the miner holds n
    // shards and n digging.
    EXPECT_EQ(outcome, ActionOutcome::success({caves_changed(shard.world().caves),
                                               inventory_changed("miner", {kPickaxe, {"rock_shards", stroke}}),
                                               skill_changed("miner", "digging", static_cast<float>(stroke))}));
    const auto lines = log.matching({"orvel_simulation::actions::"});
    ASSERT_EQ(lines.size(), 1u);
    // Strokes one to four log Progressed and the fifth logs Opened; a level stroke logs slope 0.
    EXPECT_TRUE(lines[0].ends_with(kCavingLog + "tile_x=1 tile_z=1 side=South slope_degrees=0 result=" +
                                   (opens ? "Opened" : "Progressed") + "\n"))
        << lines[0];

    const world::CaveSystem caves = caves_of(shard.world());
    const world::CaveWall* wall = wall_of(caves, "cave-cell-000000-wall-2");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->progress, stroke);
    EXPECT_EQ(wall->state, opens ? world::CaveWallState::open : world::CaveWallState::in_progress);
    // The second cell and its connection appear only with the opening stroke.
    EXPECT_EQ(caves.cells.size(), opens ? 2u : 1u);
    EXPECT_EQ(caves.connections.size(), opens ? 1u : 0u);
    if (opens) {
      // A new cell behind the wall, level with the entrance, joined to it.
      const world::CaveCell* dug = cell_on(caves, {1, 0});
      ASSERT_NE(dug, nullptr);
      EXPECT_EQ(dug->floor_height, floor);
      EXPECT_TRUE(world::connection_exists(caves.connections, "cave-cell-000000", dug->cell_id));
    }
    testing::expect_stored(shard);
  }

  // A copy taken so the refused stroke can be shown to change nothing.
  const world::World before = shard.world();
  testing::LogCapture log;
  // An open wall cannot be struck again: no log line, nothing pending and the world unchanged.
  EXPECT_EQ(RequestAction::perform(shard, {"miner", south}),
            ActionOutcome::refusal("not_mineable", "This cave wall cannot be mined"));
  EXPECT_TRUE(log.matching({"orvel_simulation::actions::"}).empty());
  EXPECT_TRUE(shard.pending().empty());
  EXPECT_TRUE(shard.world() == before);
}

TEST(MineCaveWall, OneStrokeBySideOrIdLevelOrDown) {
  struct Case {
    std::string name;
    std::string action_id;
    protocol::TargetRef target;
    json params;
    std::string logged;  // after the character id
    std::optional<GridCoord> opened_onto;
    float drop = 0.0f;  // of the new cell's floor below the entrance's
  };
  // The drop of a downward stroke. The constant turns the logged -20 degrees into the radians tanf
  // takes: tan(-20°) ≈ -0.364, times 2.0 gives -0.728, and negating it gives 0.728, as checked at
  // the end.
  const float down = -(::tanf(-20.0f * 0.017453292f) * 2.0f);
  // Only a JSON boolean true opens a fresh wall in one stroke; the integer 1 and the text "true"
  // leave it a normal stroke.
  const json fast{{"_admin_fast_mine", true}};
  // An east wall opens onto (0, 1) and a west wall onto (2, 1). The down action logs slope -20,
  // and a wall named by id (wall-3, the west wall) is struck like one named by side.
  const std::vector<Case> cases{
      {"fast mining opens a fresh wall", "mine_cave_wall", cave_wall_target(c00, {1, 1}, CardinalSide::south), fast,
       "tile_x=1 tile_z=1 side=South slope_degrees=0 result=Opened", GridCoord{1, 0}},
      {"fast mining down", "mine_cave_wall_down", cave_wall_target(c00, {1, 1}, CardinalSide::east), fast,
       "tile_x=1 tile_z=1 side=East slope_degrees=-20 result=Opened", GridCoord{0, 1}, down},
      {"mining down one stroke", "mine_cave_wall_down", cave_wall_target(c00, {1, 1}, CardinalSide::west), nullptr,
       "tile_x=1 tile_z=1 side=West slope_degrees=-20 result=Progressed", std::nullopt},
      {"a wall named by its id", "mine_cave_wall",
       testing::named_cave_wall_target(c00, {1, 1}, CardinalSide::west, "cave-cell-000000-wall-3"), fast,
       "tile_x=1 tile_z=1 side=West slope_degrees=0 result=Opened", GridCoord{2, 1}},
      {"fast mining only for true", "mine_cave_wall", cave_wall_target(c00, {1, 1}, CardinalSide::south),
       {{"_admin_fast_mine", 1}}, "tile_x=1 tile_z=1 side=South slope_degrees=0 result=Progressed", std::nullopt},
      {"fast mining not for text", "mine_cave_wall", cave_wall_target(c00, {1, 1}, CardinalSide::south),
       {{"_admin_fast_mine", "true"}}, "tile_x=1 tile_z=1 side=South slope_degrees=0 result=Progressed",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mine for each case, so every stroke meets untouched walls.
    testing::ShardOnDisk disk(mine_world());
    Shard& shard = disk.shard();
    const float floor = entrance_floor(shard.world(), {1, 1});
    testing::LogCapture log;
    const ActionOutcome outcome = RequestAction::perform(shard, {"miner", action(c.action_id, c.target, c.params)});
    // Fast or not, level or down, one stroke yields one shard and one digging point.
    EXPECT_EQ(outcome, ActionOutcome::success({caves_changed(shard.world().caves),
                                               inventory_changed("miner", {kPickaxe, {"rock_shards", 1}}),
                                               skill_changed("miner", "digging", 1.0f)}));
    const auto lines = log.matching({"orvel_simulation::actions::"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(kCavingLog + c.logged + "\n")) << lines[0];

    const world::CaveSystem caves = caves_of(shard.world());
    EXPECT_EQ(caves.cells.size(), c.opened_onto ? 2u : 1u);
    if (c.opened_onto) {
      const world::CaveCell* dug = cell_on(caves, *c.opened_onto);
      ASSERT_NE(dug, nullptr);
      // The new cell lies `drop` below the entrance: 0 for level strokes, about 0.728 for mining
      // down.
      EXPECT_EQ(dug->floor_height, floor - c.drop);
    }
    testing::expect_stored(shard);
  }
  EXPECT_NEAR(down, 0.728f, 0.001f);
}

// Whatever the world held before, a change leaves it holding records of the
// current version, and the change carries their whole document: the very
// text the world holds.
TEST(CavesChanged, TheChangeCarriesTheWorldsWholeDocument) {
  // Builds records with a south-facing mine at floor -2.15 on each tile, outside any world.
  const auto mines = [](std::vector<GridCoord> tiles, std::optional<std::string> created_by) {
    world::CaveSystem caves;
    for (GridCoord tile : tiles) caves.open_mine(tile, CardinalSide::south, created_by, -2.15f);
    return caves;
  };
  world::CaveSystem struck = mines({{1, 1}}, "miner");
  // A stroke on the south wall, so one case starts from records that hold struck wall state.
  struck.mine_wall_at({1, 1}, CardinalSide::south, -20.0f, 5, 2.0f);
  struct Case {
    std::string name;
    world::WorldCaves before;
  };
  // Starting points that run from empty, null, an array, an old entrances-only layout and foreign
  // keys to current documents and live records.
  const std::vector<Case> cases{
      {"an empty object", world::WorldCaves(json::object())},
      {"null", world::WorldCaves()},
      {"an array", world::WorldCaves(json::array({1, 2}))},
      {"the oldest layout", world::WorldCaves(json{{"entrances", json::array({json{{"tile", {1, 1}}}})}})},
      {"a current document", world::WorldCaves(mines({{1, 1}, {3, 3}, {5, 1}}, "miner").to_json())},
      {"records", world::WorldCaves(mines({{1, 1}, {3, 3}}, "miner"))},
      {"records of a wall struck open", world::WorldCaves(struck)},
      {"keys of another layout dropped", world::WorldCaves(json{{"version", "x"}, {"zzz", 1}, {"cells", {{"a", 1}}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world::World world = testing::flat_world(0);
    world.caves = c.before;
    // The expected document is whatever parsing the old one and writing it back gives: foreign
    // keys drop out and old layouts come out in the current form.
    const json expected = world::CaveSystem::from_json(c.before.document(), world.tile_size).to_json();
    Shard shard(std::move(world), nullptr);
    // Brings the world's caves to current records before the change is taken from them.
    world::caves_for_change(shard.world());
    const WorldDelta change = actions::caving::caves_changed(shard);
    EXPECT_EQ(shard.world().caves.document(), expected);
    // The delta carries that same normalized document as text.
    EXPECT_EQ(change, WorldDelta{WorldDelta::CavesSnapshotChanged{protocol::JsonText::of_value(expected)}});
    // The delta's text is also the world's own text, as same_text checks, and not merely equal in
    // value.
    EXPECT_TRUE(std::get<WorldDelta::CavesSnapshotChanged>(change.value).caves.same_text(shard.world().caves.text()));
    // The change leaves caves pending for the store, even though this shard has none.
    EXPECT_FALSE(shard.pending().empty());
  }
}

// A stroke answered through the handle leaves the shard with the records its
// caves change was written from, so that whoever cuts the change to a
// player's chunks need not read the text back; a refusal carries none.
TEST(MineCaveWall, TheOutcomeThroughTheHandleCarriesItsCaveRecords) {
  const SimulationHandle handle = start_shard(mine_world(), nullptr);
  const auto south = action("mine_cave_wall", cave_wall_target(c00, {1, 1}, CardinalSide::south));
  // A south-facing mine has no north wall, so this call is refused.
  const auto north = action("mine_cave_wall", cave_wall_target(c00, {1, 1}, CardinalSide::north));
  boost::asio::io_context caller;
  testing::Finished<ActionOutcome> struck;
  testing::Finished<ActionOutcome> refused;
  testing::spawn(caller, handle.call<RequestAction>("miner", south), struck);
  testing::spawn(caller, handle.call<RequestAction>("miner", north), refused);
  // Both calls are spawned on the caller's io_context; run() returns once both have finished.
  caller.run();
  // Both the finish and the value it carries must be present before the outcome is read.
  ASSERT_TRUE(struck.result && *struck.result);
  const ActionOutcome& outcome = **struck.result;
  ASSERT_TRUE(outcome.response.ok);
  // A successful stroke carries the records its caves delta was written from.
  ASSERT_TRUE(outcome.cave_records);
  const auto& change = std::get<WorldDelta::CavesSnapshotChanged>(outcome.world_deltas.at(0).value);
  EXPECT_TRUE(change.caves.same_text(outcome.cave_records->text));
  ASSERT_NE(outcome.cave_records->records, nullptr);
  // The records equal a parse of the delta's text with the world's 2.0 tile size.
  EXPECT_EQ(*outcome.cave_records->records, world::CaveSystem::from_json(change.caves.value(), 2.0f));
  // The struck wall's record, second in the list, holds one stroke of progress.
  EXPECT_EQ(outcome.cave_records->records->walls[1].progress, 1u);

  ASSERT_TRUE(refused.result && *refused.result);
  EXPECT_FALSE((*refused.result)->response.ok);
  // A refusal carries no records.
  EXPECT_FALSE((*refused.result)->cave_records);
}

// The list offers what the rules accept, with the same tests.
TEST(CavingAvailability, EntriesAreEnabledWhereTheRulesAccept) {
  world::World world = mine_world();
  // Rock on tile (2, 1), beside the mine, so open_mine has a free rock tile to be offered on.
  world.chunks.at(c00).tile_materials[2 + 1 * 4] = "rock";
  Shard shard(std::move(world), nullptr);
  // Finds one action id among those listed for a target; gives an empty optional when it is not
  // listed, so the assertion checks the listing too.
  auto entry = [&](const protocol::TargetRef& target, const std::string& id) {
    const auto listed = AvailableActions::perform(shard, {"miner", target});
    auto found = std::ranges::find(listed, id, &protocol::AvailableActionDto::id);
    return found == listed.end() ? std::optional<protocol::AvailableActionDto>{} : *found;
  };
  for (const std::string id : {"mine_cave_wall", "mine_cave_wall_down"}) {
    auto open = entry(cave_wall_target(c00, {1, 1}, CardinalSide::south), id);
    ASSERT_TRUE(open) << id;
    EXPECT_TRUE(open->enabled) << id;
    // Enabled entries carry an empty reason.
    EXPECT_EQ(open->unavailable_reason, "") << id;
  }
  auto rock = entry(tile_target(c00, {2, 1}), "open_mine");
  ASSERT_TRUE(rock);
  EXPECT_TRUE(rock->enabled);
  auto mined = entry(tile_target(c00, {1, 1}), "open_mine");
  ASSERT_TRUE(mined);
  EXPECT_FALSE(mined->enabled);
  // The listed reason reads "Mine already open", while the refusal reads "Mine is already open".
  EXPECT_EQ(mined->unavailable_reason, "Mine already open");
}

}  // namespace
}  // namespace orvel::simulation
