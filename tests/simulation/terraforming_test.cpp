// The terraforming rules performed: the exact world changes in order (every
// changed copy of a corner, then the dirt, then the experience), the dirt
// paid and received, the acceptance logged, and the rows that reach the
// store. Their refusals are in the refusal harness.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "rules_test_support.hpp"
#include "simulation/shard.hpp"
#include "simulation/terrain_edits.hpp"

namespace orvel::simulation {
namespace {

using protocol::ChunkCoord;
using protocol::GridCoord;
using protocol::ItemStack;
using protocol::WorldDelta;
using testing::action;
using testing::corner_changed;
using testing::corner_target;
using testing::inventory_changed;
using testing::material_changed;
using testing::skill_changed;
using testing::tile_target;

// The four chunks of the 2 × 2 test world; the corner indexes used below (a stride of 5) show that
// each chunk holds 4 tiles and 5 corners per side, so tile (3, 3) of c00 touches all four chunks.
constexpr ChunkCoord c00{0, 0};
constexpr ChunkCoord c10{1, 0};
constexpr ChunkCoord c01{0, 1};
constexpr ChunkCoord c11{1, 1};

// Writes every chunk's copy of world corner (x, z) and throws the deltas away, so setup changes
// made before the request are never part of the expected outcome.
void set_corner(world::World& world, std::int32_t x, std::int32_t z, std::int32_t height) {
  std::vector<WorldDelta> ignored;
  set_world_corner_height(world, x, z, height, ignored);
}

// Applied in list order, so a later triple for the same corner overwrites an earlier one.
void set_corners(world::World& world, std::vector<std::array<std::int32_t, 3>> corners) {
  for (const auto& [x, z, height] : corners) set_corner(world, x, z, height);
}

// One request performed on a fresh world; the expected deltas are compared as a whole ordered
// list, so a change out of order fails the case as surely as a wrong value.
struct Case {
  std::string name;
  std::function<void(world::World&)> setup;  // on a flat 2 × 2 world at height 0
  float x, z;                                 // where "digger" stands
  std::vector<ItemStack> inventory;
  protocol::ActionRequest request;
  std::vector<WorldDelta> expected;
  std::string accepted;  // the info line, after the level
};

// The "pack grass without a shovel" case succeeds with an empty inventory, so pack_ground is the
// one rule here that does not ask for the shovel.
const ItemStack kShovel{"shovel", 1};
// The level and target prefix every accepted line must carry; the test matches it alone to count
// lines, then with the case's text and a newline to check the whole line.
const std::string kLog = " INFO orvel_simulation::actions::terraforming: ";

std::vector<Case> cases() {
  // Digger stands on tile (1, 1) at (-5, -5) or tile (3, 3) at (-1, -1).
  return {
      {"pack grass without a shovel", [](world::World&) {}, -5, -5, {},
       action("pack_ground", tile_target(c00, {1, 1})),
       {material_changed(c00, {1, 1}, "packed_dirt"), skill_changed("digger", "digging", 0.5f)},
       "pack_ground accepted chunk_x=0 chunk_z=0 tile_x=1 tile_z=1"},
      {"pack dirt", [](world::World& w) { w.chunks.at(c00).tile_materials[5] = "dirt"; }, -5, -5, {kShovel},
       action("pack_ground", tile_target(c00, {1, 1})),
       {material_changed(c00, {1, 1}, "packed_dirt"), skill_changed("digger", "digging", 0.5f)},
       "pack_ground accepted chunk_x=0 chunk_z=0 tile_x=1 tile_z=1"},
      {"pack sand", [](world::World& w) { w.chunks.at(c00).tile_materials[5] = "sand"; }, -5, -5, {kShovel},
       action("pack_ground", tile_target(c00, {1, 1})),
       {material_changed(c00, {1, 1}, "packed_dirt"), skill_changed("digger", "digging", 0.5f)},
       "pack_ground accepted chunk_x=0 chunk_z=0 tile_x=1 tile_z=1"},

      // Corners 1, 1, 1, 2: only the corner that moves is reported.
      {"flatten 1 1 1 2 gives one dirt",
       [](world::World& w) { set_corners(w, {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {2, 2, 2}}); }, -5, -5, {kShovel},
       action("flatten_tile", tile_target(c00, {1, 1})),
       {corner_changed(c00, {2, 2}, 1), inventory_changed("digger", {kShovel, {"dirt", 1}}),
        skill_changed("digger", "digging", 2.0f)},
       "flatten_tile accepted chunk_x=0 chunk_z=0 tile_x=1 tile_z=1 height=1 deltas=2"},
      {"flatten 0 0 0 -1 gives three dirt", [](world::World& w) { set_corner(w, 2, 2, -1); }, -5, -5,
       {kShovel, {"dirt", 4}}, action("flatten_tile", tile_target(c00, {1, 1})),
       {corner_changed(c00, {1, 1}, -1), corner_changed(c00, {2, 1}, -1), corner_changed(c00, {1, 2}, -1),
        inventory_changed("digger", {kShovel, {"dirt", 7}}), skill_changed("digger", "digging", 2.0f)},
       "flatten_tile accepted chunk_x=0 chunk_z=0 tile_x=1 tile_z=1 height=-1 deltas=4"},
      // Tile (3, 3) touches all four chunks: each corner's copies change, in
      // the order of the chunks that hold them; the remainder is 0.
      {"flatten across chunk borders moves no dirt", [](world::World& w) { set_corner(w, 4, 4, 4); }, -1, -1,
       {kShovel}, action("flatten_tile", tile_target(c00, {3, 3})),
       {corner_changed(c00, {3, 3}, 1), corner_changed(c10, {0, 3}, 1), corner_changed(c00, {4, 3}, 1),
        corner_changed(c01, {3, 0}, 1), corner_changed(c00, {3, 4}, 1), corner_changed(c11, {0, 0}, 1),
        corner_changed(c01, {4, 0}, 1), corner_changed(c10, {0, 4}, 1), corner_changed(c00, {4, 4}, 1),
        skill_changed("digger", "digging", 2.0f)},
       "flatten_tile accepted chunk_x=0 chunk_z=0 tile_x=3 tile_z=3 height=1 deltas=9"},

      // Standing on tile (1, 1), flat at 3; the target shares two corners with it.
      {"level a higher tile gives dirt",
       [](world::World& w) { set_corners(w, {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}, {1, 3, 5}, {2, 3, 4}}); },
       -5, -5, {kShovel}, action("level_tile", tile_target(c00, {1, 2})),
       {corner_changed(c00, {1, 3}, 3), corner_changed(c00, {2, 3}, 3), inventory_changed("digger", {kShovel, {"dirt", 3}}),
        skill_changed("digger", "digging", 2.0f)},
       "level_tile accepted character_id=\"digger\" target_x=1 target_z=2 standing_x=1 standing_z=1 height=3 "
       "deltas=3"},
      {"level a lower tile takes dirt",
       [](world::World& w) { set_corners(w, {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}, {1, 3, 1}, {2, 3, 2}}); },
       -5, -5, {{"dirt", 5}, kShovel}, action("level_tile", tile_target(c00, {1, 2})),
       {corner_changed(c00, {1, 3}, 3), corner_changed(c00, {2, 3}, 3), inventory_changed("digger", {{"dirt", 2}, kShovel}),
        skill_changed("digger", "digging", 2.0f)},
       "level_tile accepted character_id=\"digger\" target_x=1 target_z=2 standing_x=1 standing_z=1 height=3 "
       "deltas=3"},
      {"level taking the last dirt removes the stack",
       [](world::World& w) { set_corners(w, {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}, {1, 3, 1}, {2, 3, 2}}); },
       -5, -5, {{"dirt", 3}, kShovel}, action("level_tile", tile_target(c00, {1, 2})),
       {corner_changed(c00, {1, 3}, 3), corner_changed(c00, {2, 3}, 3), inventory_changed("digger", {kShovel}),
        skill_changed("digger", "digging", 2.0f)},
       "level_tile accepted character_id=\"digger\" target_x=1 target_z=2 standing_x=1 standing_z=1 height=3 "
       "deltas=3"},
      // Corners 4, 2, 3, 3 south of a tile at 3 balance out: no dirt moves.
      {"level a balanced tile moves no dirt",
       [](world::World& w) { set_corners(w, {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}, {1, 0, 4}, {2, 0, 2}}); },
       -5, -5, {kShovel}, action("level_tile", tile_target(c00, {1, 0})),
       {corner_changed(c00, {1, 0}, 3), corner_changed(c00, {2, 0}, 3), skill_changed("digger", "digging", 2.0f)},
       "level_tile accepted character_id=\"digger\" target_x=1 target_z=0 standing_x=1 standing_z=1 height=3 "
       "deltas=2"},

      // Across a chunk border the target's corners are copies of their own:
      // flat at 5 beside a standing tile flat at 0, it is not level yet.
      {"level a flat tile at another height",
       [](world::World& w) {
         // Corners (0, 3), (1, 3), (0, 4) and (1, 4) of c10 are set to 5, while c00's copies at
         // local (4, 3) and (4, 4) stay at 0. Levelling to the standing height 0 then lowers four
         // corners by 5, which gives 20 dirt. Only c10's copies are reported because every other
         // copy already holds 0.
         for (const std::size_t corner : {3 * 5 + 0, 3 * 5 + 1, 4 * 5 + 0, 4 * 5 + 1}) {
           w.chunks.at(c10).corner_heights[corner] = 5;
         }
       },
       -1, -1, {kShovel}, action("level_tile", tile_target(c10, {0, 3})),
       {corner_changed(c10, {0, 3}, 0), corner_changed(c10, {1, 3}, 0), corner_changed(c10, {0, 4}, 0),
        corner_changed(c10, {1, 4}, 0), inventory_changed("digger", {kShovel, {"dirt", 20}}),
        skill_changed("digger", "digging", 2.0f)},
       "level_tile accepted character_id=\"digger\" target_x=4 target_z=3 standing_x=3 standing_z=3 height=0 "
       "deltas=5"},

      // The chunk's far corner is the corner where four chunks meet.
      {"raise the far corner of a chunk", [](world::World&) {}, -1, -1, {kShovel, {"dirt", 1}},
       action("raise_corner", corner_target(c00, {4, 4})),
       {corner_changed(c11, {0, 0}, 1), corner_changed(c01, {4, 0}, 1), corner_changed(c10, {0, 4}, 1),
        corner_changed(c00, {4, 4}, 1), inventory_changed("digger", {kShovel}), skill_changed("digger", "digging", 1.0f)},
       "change_corner_height accepted chunk_x=0 chunk_z=0 corner_x=4 corner_z=4 height=1 deltas=5"},
      {"lower a corner inside a chunk gives dirt", [](world::World&) {}, -5, -5, {kShovel},
       action("lower_corner", corner_target(c00, {2, 2})),
       {corner_changed(c00, {2, 2}, -1), inventory_changed("digger", {kShovel, {"dirt", 1}}),
        skill_changed("digger", "digging", 1.0f)},
       "change_corner_height accepted chunk_x=0 chunk_z=0 corner_x=2 corner_z=2 height=-1 deltas=2"},
      // The new height comes from the target chunk's copy and overwrites a
      // copy that held another value.
      {"raise a corner whose copies differ",
       [](world::World& w) {
         // Local corner (4, 2) of c00 and local (0, 2) of c10 are the same world corner (4, 2),
         // with copies set to 5 and 7. Raising starts from the target's 5, so both copies become 6
         // and one dirt is paid.
         w.chunks.at(c00).corner_heights[4 + 2 * 5] = 5;
         w.chunks.at(c10).corner_heights[0 + 2 * 5] = 7;
       },
       -1, -1, {kShovel, {"dirt", 2}}, action("raise_corner", corner_target(c00, {4, 2})),
       {corner_changed(c10, {0, 2}, 6), corner_changed(c00, {4, 2}, 6), inventory_changed("digger", {kShovel, {"dirt", 1}}),
        skill_changed("digger", "digging", 1.0f)},
       "change_corner_height accepted chunk_x=0 chunk_z=0 corner_x=4 corner_z=2 height=6 deltas=3"},
  };
}

// Each case builds its own world and store, so no case sees another's changes.
TEST(Terraforming, PerformedRequestsReportTheirChangesInOrderAndStoreThem) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    world::World world = testing::flat_world(0);
    // Setup runs before the character is added, and on the bare world, so it cannot depend on the
    // digger.
    c.setup(world);
    world.characters.emplace("digger", testing::character("digger", c.x, c.z, c.inventory));
    // The shard writes to a store on disk, which reopen() reads back later.
    testing::ShardOnDisk disk(std::move(world));
    Shard& shard = disk.shard();

    // Capture starts just before the request, so only lines logged while it runs are counted.
    testing::LogCapture log;
    const ActionOutcome outcome = RequestAction::perform(shard, {"digger", c.request});
    EXPECT_EQ(outcome, ActionOutcome::success(c.expected));
    // Exactly one terraforming info line per request, whatever its text.
    EXPECT_EQ(log.matching({kLog}).size(), 1u);
    // On a mismatch the last captured line is printed to show what was logged instead.
    EXPECT_EQ(log.matching({kLog + c.accepted + "\n"}).size(), 1u) << log.lines().back();

    // The changed chunks and the character reach the store with the command.
    const world::World after = shard.world();
    // Reading the store back must give the in-memory world, so every chunk and character the
    // request changed was written along with it, and nothing else differs.
    EXPECT_EQ(disk.reopen(), after);
  }
}

// The heights the rules write, read back from the world.
TEST(Terraforming, TheTileEndsFlatAtTheRulesHeight) {
  // Each case names a world tile and the single height all four of its corners must reach.
  struct Flat {
    std::string name;
    std::function<void(world::World&)> setup;
    protocol::ActionRequest request;
    GridCoord tile;  // world tile
    std::int32_t height;
  };
  const std::vector<Flat> flats{
      {"flatten 1 1 1 2", [](world::World& w) { set_corners(w, {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {2, 2, 2}}); },
       action("flatten_tile", tile_target(c00, {1, 1})), {1, 1}, 1},
      {"flatten 0 0 0 -1", [](world::World& w) { set_corner(w, 2, 2, -1); },
       action("flatten_tile", tile_target(c00, {1, 1})), {1, 1}, -1},
      {"level to 3", [](world::World& w) { set_corners(w, {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}, {1, 3, 9}}); },
       action("level_tile", tile_target(c00, {1, 2})), {1, 2}, 3},
  };
  // The digger stands on tile (1, 1) and carries 9 dirt, so any raise these cases need is paid
  // for.
  for (const Flat& f : flats) {
    SCOPED_TRACE(f.name);
    world::World world = testing::flat_world(0);
    f.setup(world);
    world.characters.emplace("digger", testing::character("digger", -5, -5, {kShovel, {"dirt", 9}}));
    // A shard with no store: only the heights in memory are checked.
    Shard shard(std::move(world), nullptr);
    // A refused request would leave the heights unchanged, so the check stops here.
    ASSERT_TRUE(RequestAction::perform(shard, {"digger", f.request}).response.ok);
    // Read through the world coordinates, so a corner left unwritten in the tile's own chunk shows
    // up as a mismatch. In "level to 3", corner (1, 3) falls from 9 and (2, 3) rises from 0.
    EXPECT_EQ(world_tile_corners(shard.world(), f.tile.x, f.tile.z), (TileCorners{f.height, f.height, f.height, f.height}));
  }
}

// Experience adds up over requests; heights have no bound.
TEST(Terraforming, RepeatedRequestsAddExperienceAndStepWithoutLimit) {
  // The tile (2, 2) corner is lowered three times in a row on one shard.
  world::World world = testing::flat_world(0);
  world.characters.emplace("digger", testing::character("digger", -5, -5, {kShovel}));
  Shard shard(std::move(world), nullptr);
  const auto lower = action("lower_corner", corner_target(c00, {2, 2}));
  // Only the third outcome is kept and checked.
  ActionOutcome last;
  for (int i = 0; i < 3; ++i) last = RequestAction::perform(shard, {"digger", lower});
  // The outcome carries totals, not steps: height −3, three dirt and 3.0 experience after three
  // lowerings of 1, 1 dirt and 1.0 each, with no floor reached at −3.
  EXPECT_EQ(last, ActionOutcome::success({corner_changed(c00, {2, 2}, -3),
                                          inventory_changed("digger", {kShovel, {"dirt", 3}}),
                                          skill_changed("digger", "digging", 3.0f)}));
}

}  // namespace
}  // namespace orvel::simulation
