// Cave documents of every version: the current document, version 2 levels,
// the legacy tile chains, anchoring at start-up, and round trips.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "random_caves.hpp"
#include "test_worlds.hpp"
#include "world/caves.hpp"
#include "world/terrain_queries.hpp"
#include "world/world.hpp"

namespace orvel::world {
namespace {

using nlohmann::json;

using testing::doc;

// Returns the first wall in the list that leaves the given cell on the given side, or nullptr when
// none does; several callers dereference the result at once and so rely on that wall being
// present.
const CaveWall* wall_of(const CaveSystem& system, const std::string& cell_id, CardinalSide side) {
  for (const auto& wall : system.walls) {
    if (wall.from_cell_id == cell_id && wall.side == side) return &wall;
  }
  return nullptr;
}

// Terrain height of 10 for every tile; anchoring an entrance to it puts the floor at 10 - 2.15 =
// 7.85 and the ceiling 2.1 higher at 9.95, the values later expectations use.
float flat_ten(std::int32_t, std::int32_t) { return 10.0f; }

// Each document is outside the readable forms (an unknown, fractional, string, negative or
// oversized version, a root that is not an object, or a version 3 cell lacking floor_height), and
// each yields a default CaveSystem rather than an error.
TEST(CaveDocuments, UnknownVersionsReadAsEmpty) {
  const char* documents[] = {
      R"({})", R"({"version":1})", R"({"version":4})", R"({"version":3.0})", R"({"version":"3"})",
      R"({"version":-3})", R"({"version":18446744073709551615})", R"([3])", R"("caves")", R"(null)",
      R"({"entrances":[]})",
      // A current document that fails to read.
      R"({"version":3,"cells":[{"cell_id":"c","mine_id":"m","tile":[0,0],"ceiling_height":2.1,"kind":"tunnel",)"
      R"("created_at_tick":0}]})",
  };
  // The second argument of from_json is the tile size (see the call with world.tile_size below);
  // 2.0 is used throughout this file.
  for (const char* text : documents) EXPECT_EQ(CaveSystem::from_json(doc(text), 2.0f), CaveSystem{}) << text;

  // The world starts with the unreadable version 3 document; after load_world_caves the stored
  // document reads back as empty_caves_json(), not as the text it was given.
  World world;
  world.caves = WorldCaves(doc(documents[std::size(documents) - 1]));
  load_world_caves(world, flat_ten);
  EXPECT_EQ(world.caves.document(), empty_caves_json());
}

// Version 2 stores integer levels, and a level becomes a height of level × tile size × 0.36397022:
// with tile size 2 each level is 0.72794044, so c1 at level -1 gets floor -0.72794044 and ceiling
// 1.3720595, and a wall aimed at level 2 gets 1.4558809.
TEST(CaveDocuments, Version2LevelsBecomeHeights) {
  const json document = doc(R"({"version":2,
    "mines":[{"mine_id":"m","entrance_cell_id":"c1","entrance_tile":[0,0],"created_at_tick":0}],
    "cells":[{"cell_id":"c1","mine_id":"m","tile":{"x":0,"z":0},"level":-1,"kind":"entrance","front_side":"north"},
             ["c2","m",[0,1],0,"tunnel"],
             {"cell_id":"bad","mine_id":"m","tile":[0,2],"level":1.5,"kind":"tunnel"},
             ["c3","m",[0,3],2147483647,"tunnel","east","someone",9,"extra"],
             ["c4","m",[0,4],-2147483648,"tunnel","east","someone",9]],
    "walls":[["c1-wall-0","c1","north",[0,1],2,"in_progress",3,5],
             {"wall_id":"w","from_cell_id":"c2","side":"east","target_tile":[-1,1],"target_level":0,
              "state":"blocked","progress":0,"required_progress":5,"planned_slope_degrees":-20,"reason_blocked":"water"},
             {"wall_id":"bad","from_cell_id":"c2","side":"east","target_tile":[-1,1],"target_level":0,"state":"open"}],
    "connections":[["k","c1","c2","north",0]]})");
  // Of the five cells, "bad" (a fractional level) and c3 (nine positional elements where c4 has
  // eight) are dropped one by one, so cells[2] below is c4; the wall "bad", lacking the progress
  // fields, is dropped as well.
  const CaveSystem system = CaveSystem::from_json(document, 2.0f);
  EXPECT_EQ(system.version, 3u);
  ASSERT_EQ(system.mines.size(), 1u);
  ASSERT_EQ(system.connections.size(), 1u);
  ASSERT_EQ(system.cells.size(), 3u);
  EXPECT_EQ(system.cells[0], (CaveCell{"c1", "m", {0, 0}, -0.72794044f, 1.3720595f, CaveCellKind::entrance,
                                       CardinalSide::north, std::nullopt, 0}));
  // c2 comes from the short positional form with no side, so front_side defaults to south, and
  // level 0 leaves its floor at 0.
  EXPECT_EQ(system.cells[1], (CaveCell{"c2", "m", {0, 1}, 0.0f, 2.1f, CaveCellKind::tunnel, CardinalSide::south,
                                       std::nullopt, 0}));
  // The most negative i32 level is still accepted and scaled in float like any other.
  EXPECT_EQ(system.cells[2].floor_height, -2147483648.0f * (2.0f * 0.36397022f));
  EXPECT_EQ(system.cells[2].created_by, "someone");
  EXPECT_EQ(system.cells[2].created_at_tick, 9u);
  ASSERT_EQ(system.walls.size(), 2u);
  // The positional wall ends before a slope, so planned_slope_degrees reads as 0 and
  // reason_blocked as empty; its target level 2 becomes 2 × 0.72794044.
  EXPECT_EQ(system.walls[0], (CaveWall{"c1-wall-0", "c1", CardinalSide::north, {0, 1}, 1.4558809f,
                                       CaveWallState::in_progress, 3, 5, 0.0f, std::nullopt}));
  // The object-form wall keeps its optional slope and blocked reason.
  EXPECT_EQ(system.walls[1].planned_slope_degrees, -20.0f);
  EXPECT_EQ(system.walls[1].reason_blocked, "water");
  EXPECT_EQ(system.walls[1].state, CaveWallState::blocked);
}

// Cells and walls are read record by record, but one mine lacking entrance_tile empties the whole
// mines list, and connections given as an object instead of an array are dropped entirely.
TEST(CaveDocuments, Version2MineAndConnectionListsAreAllOrNothing) {
  const CaveSystem system = CaveSystem::from_json(doc(R"({"version":2,
    "mines":[{"mine_id":"m","entrance_cell_id":"c1","entrance_tile":[0,0],"created_at_tick":0},
             {"mine_id":"m2","entrance_cell_id":"c2","created_at_tick":0}],
    "connections":{"k":["k","c1","c2","north",0]},
    "cells":[["c1","m",[0,0],0,"entrance"]],
    "walls":[["c1-wall-0","c1","north",[0,1],0,"solid",0,5]]})"), 2.0f);
  EXPECT_TRUE(system.mines.empty());
  EXPECT_TRUE(system.connections.empty());
  ASSERT_EQ(system.cells.size(), 1u);
  // The positional cell stops after its kind, so front_side takes its default, south.
  EXPECT_EQ(system.cells[0].front_side, CardinalSide::south);
  EXPECT_EQ(system.walls.size(), 1u);
}

// front_side 0 reads as north, which steps the chain one tile along +z per extension: two
// extensions give cells at z 20, 21 and 22, all entrance cells at floor 0 and ceiling 2.1 before
// any anchoring.
TEST(CaveDocuments, LegacyEntranceChain) {
  const CaveSystem system = CaveSystem::from_json(
      doc(R"({"entrances":[{"tile":[10,20],"front_side":0,"extensions":2,"mine_progress":3}]})"), 2.0f);
  EXPECT_EQ(system.version, 3u);
  ASSERT_EQ(system.mines.size(), 1u);
  // Ids carry a six-digit counter per prefix, and the mine's entrance is the first cell of its
  // chain.
  EXPECT_EQ(system.mines[0], (Mine{"mine-000000", "cave-cell-000000", {10, 20}, std::nullopt, 0}));
  ASSERT_EQ(system.cells.size(), 3u);
  for (std::int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(system.cells[static_cast<std::size_t>(k)],
              (CaveCell{cave_id("cave-cell", static_cast<std::size_t>(k)), "mine-000000", {10, 20 + k}, 0.0f, 2.1f,
                        CaveCellKind::entrance, CardinalSide::north, std::nullopt, 0}));
  }
  // Each pair of neighbouring chain cells gets one connection facing the chain's direction with
  // zero slope.
  ASSERT_EQ(system.connections.size(), 2u);
  EXPECT_EQ(system.connections[0], (CaveConnection{"connection-000000", "cave-cell-000000", "cave-cell-000001",
                                                   CardinalSide::north, 0.0f}));
  EXPECT_EQ(system.connections[1], (CaveConnection{"connection-000001", "cave-cell-000001", "cave-cell-000002",
                                                   CardinalSide::north, 0.0f}));
  // The far wall first, then each cell's remaining walls; none on the south.
  const std::vector<std::string> ids = {
      "cave-cell-000002-wall-0", "cave-cell-000000-wall-0", "cave-cell-000000-wall-1", "cave-cell-000000-wall-3",
      "cave-cell-000001-wall-0", "cave-cell-000001-wall-1", "cave-cell-000001-wall-3", "cave-cell-000002-wall-1",
      "cave-cell-000002-wall-3"};
  // Wall suffixes follow north 0, east 1, south 2, west 3; only the last cell's far wall holds
  // mine_progress as work in progress, every other wall starts solid, including the north walls
  // between chain cells, and all need 5.
  ASSERT_EQ(system.walls.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(system.walls[i].wall_id, ids[i]);
    EXPECT_EQ(system.walls[i].state, i == 0 ? CaveWallState::in_progress : CaveWallState::solid) << ids[i];
    EXPECT_EQ(system.walls[i].progress, i == 0 ? 3u : 0u) << ids[i];
    EXPECT_EQ(system.walls[i].required_progress, 5u);
  }
}

// A tunnel joins the mine whose cell lies one step behind its front: (10, 23) facing north looks
// back at (10, 22), the entrance chain's last cell, so it becomes cells[3] of mine-000000.
TEST(CaveDocuments, LegacyTunnelsJoinTheMineBehindThem) {
  const CaveSystem system = CaveSystem::from_json(doc(R"({
    "entrances":[{"tile":[10,20],"front_side":0,"extensions":2}],
    "tunnels":[{"tile":[10,23],"front_side":0},{"tile":[50,50],"front_side":1,"extensions":1},"not a record"]})"),
                                                  2.0f);
  // Three cells from the entrance, one for the tunnel at (10, 23), two for the tunnel at (50, 50)
  // with one extension; the string entry yields nothing.
  ASSERT_EQ(system.cells.size(), 6u);
  EXPECT_EQ(system.cells[3].mine_id, "mine-000000");
  EXPECT_EQ(system.cells[3].kind, CaveCellKind::tunnel);
  EXPECT_EQ(system.cells[3].tile, (GridCoord{10, 23}));
  // No cell behind (50, 50): a fresh mine id, but no mine record.
  EXPECT_EQ(system.cells[4].mine_id, "mine-000001");
  // front_side 1 reads as east, which steps along -x, so the second tunnel's next cell is (49,
  // 50).
  EXPECT_EQ(system.cells[5].tile, (GridCoord{49, 50}));
  EXPECT_EQ(system.cells[5].mine_id, "mine-000001");
  // Only the entrance record creates a Mine; the orphan tunnel's mine id exists only on its cells.
  EXPECT_EQ(system.mines.size(), 1u);
  // Tunnel cells get all four walls.
  EXPECT_NE(wall_of(system, "cave-cell-000003", CardinalSide::south), nullptr);
  // An entrance cell has no wall on the side opposite its front, here south.
  EXPECT_EQ(wall_of(system, "cave-cell-000000", CardinalSide::south), nullptr);
}

// Both records describe the same chain; the second reuses the two existing cells instead of adding
// more, yet still gets its own Mine pointing at cave-cell-000000 and its own connection between
// the two cells.
TEST(CaveDocuments, LegacyChainsOverExistingCellsStillConnect) {
  const CaveSystem system = CaveSystem::from_json(doc(R"({"entrances":[
    {"tile":[0,0],"front_side":3,"extensions":1},
    {"tile":[0,0],"front_side":3,"extensions":1,"mine_progress":9}]})"), 2.0f);
  EXPECT_EQ(system.cells.size(), 2u);
  ASSERT_EQ(system.mines.size(), 2u);
  EXPECT_EQ(system.mines[1], (Mine{"mine-000001", "cave-cell-000000", {0, 0}, std::nullopt, 0}));
  ASSERT_EQ(system.connections.size(), 2u);
  EXPECT_EQ(system.connections[1].a_cell_id, "cave-cell-000000");
  EXPECT_EQ(system.connections[1].b_cell_id, "cave-cell-000001");
  // front_side 3 reads as west, stepping along +x, so the far wall is cell 1's west wall; it holds
  // the second record's mine_progress of 9, though that exceeds required_progress.
  const CaveWall* far = wall_of(system, "cave-cell-000001", CardinalSide::west);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->progress, 9u);
  EXPECT_EQ(far->required_progress, 5u);
  EXPECT_EQ(far->state, CaveWallState::in_progress);
}

// The entrance faces south (front_side 2) with no extensions, so one cell with east, south and
// west walls; wall_progress records naming a side of that cell set that wall's progress, while the
// record at (7, 7), where there is no cell, and the bare array change nothing.
TEST(CaveDocuments, LegacyWallProgress) {
  const CaveSystem system = CaveSystem::from_json(doc(R"({
    "entrances":[{"tile":[0,0],"front_side":2}],
    "wall_progress":[{"tile":[0,0],"front_side":1,"progress":0},
                     {"tile":[0,0],"front_side":0,"progress":4},
                     {"tile":[7,7],"front_side":1,"progress":2},
                     {"tile":[0,0]},
                     [0,0]]})"), 2.0f);
  ASSERT_EQ(system.cells.size(), 1u);
  // Progress 0 still leaves the wall in progress; the north wall, which an
  // entrance facing south never has, is made for the record.
  EXPECT_EQ(wall_of(system, "cave-cell-000000", CardinalSide::east)->state, CaveWallState::in_progress);
  EXPECT_EQ(wall_of(system, "cave-cell-000000", CardinalSide::east)->progress, 0u);
  EXPECT_EQ(wall_of(system, "cave-cell-000000", CardinalSide::north)->progress, 4u);
  // No front_side means south.
  EXPECT_EQ(wall_of(system, "cave-cell-000000", CardinalSide::south)->state, CaveWallState::in_progress);
  // The entrance's three walls plus the north wall made for its record.
  EXPECT_EQ(system.walls.size(), 4u);
}

TEST(CaveDocuments, LegacyValueRules) {
  struct Case {
    const char* record;
    // Whether the record produces a chain at all.
    bool read;
    GridCoord first_tile;
    CardinalSide side;
    // Cells expected: n extensions give n + 1 with the starting cell, so the cap of 4096
    // extensions gives 4097.
    std::size_t cells;
  };
  // Tiles keep the low 32 bits of a 64-bit integer: 4294967306 is 2^32 + 10, giving 10;
  // -4294967297 is -(2^32 + 1), giving -1; 2^63 - 1 has all low bits set, also -1; 2^63 fits no
  // signed 64-bit integer and the record is skipped.
  const Case cases[] = {
      {R"({"tile":[4294967306,20]})", true, {10, 20}, CardinalSide::south, 1},
      {R"({"tile":[-1,-4294967297,"ignored"]})", true, {-1, -1}, CardinalSide::south, 1},
      {R"({"tile":[9223372036854775807,0]})", true, {-1, 0}, CardinalSide::south, 1},
      {R"({"tile":[9223372036854775808,0]})", false, {}, {}, 0},
      {R"({"tile":[10]})", false, {}, {}, 0},
      {R"({"tile":[10.0,20]})", false, {}, {}, 0},
      {R"({"tile":{"x":1,"z":2}})", false, {}, {}, 0},
      {R"({"front_side":0})", false, {}, {}, 0},
      {R"({"tile":[0,0],"extensions":-3})", true, {0, 0}, CardinalSide::south, 1},
      {R"({"tile":[0,0],"extensions":1.5})", true, {0, 0}, CardinalSide::south, 1},
      {R"({"tile":[0,0],"extensions":"2"})", true, {0, 0}, CardinalSide::south, 1},
      {R"({"tile":[0,0],"extensions":2})", true, {0, 0}, CardinalSide::south, 3},
      // Only the count's low 32 bits step the chain; the cap bounds the rest.
      {R"({"tile":[0,0],"extensions":4294967298})", true, {0, 0}, CardinalSide::south, 3},
      {R"({"tile":[0,0],"extensions":4294967296})", true, {0, 0}, CardinalSide::south, 1},
      {R"({"tile":[0,0],"extensions":4096})", true, {0, 0}, CardinalSide::south, 4097},
      {R"({"tile":[0,0],"extensions":4097})", true, {0, 0}, CardinalSide::south, 4097},
      {R"({"tile":[0,0],"extensions":2147483647})", true, {0, 0}, CardinalSide::south, 4097},
      // Low 32 bits that read negative: the chain takes no step and makes no cell.
      {R"({"tile":[0,0],"extensions":2147483648})", true, {0, 0}, CardinalSide::south, 0},
      {R"({"tile":[0,0],"extensions":9223372036854775807})", true, {0, 0}, CardinalSide::south, 0},
      {R"({"tile":[0,0],"front_side":7})", true, {0, 0}, CardinalSide::west, 1},
      {R"({"tile":[0,0],"front_side":-1})", true, {0, 0}, CardinalSide::south, 1},
      {R"({"tile":[0,0],"front_side":1.0})", true, {0, 0}, CardinalSide::south, 1},
  };
  for (const auto& c : cases) {
    // Each record becomes the only entrance of an otherwise empty legacy document.
    json document = json::object();
    document["entrances"] = json::array({doc(c.record)});
    const CaveSystem system = CaveSystem::from_json(document, 2.0f);
    ASSERT_EQ(system.cells.size(), c.cells) << c.record;
    // Unread records and chains without cells leave no first cell to inspect.
    if (!c.read || c.cells == 0) continue;
    EXPECT_EQ(system.cells[0].tile, c.first_tile) << c.record;
    EXPECT_EQ(system.cells[0].front_side, c.side) << c.record;
  }
}

// Chains near the ends of the coordinate range wrap around instead of
// overflowing.
TEST(CaveDocuments, LegacyChainsWrapAtTheCoordinateLimits) {
  // The entrance at (INT_MAX, INT_MIN) faces west, +x, so its second cell wraps to x = INT_MIN and
  // its third is INT_MIN + 1, whose far wall aims at INT_MIN + 2; the tunnel at z = INT_MIN faces
  // south, -z, so its second cell wraps to z = INT_MAX.
  const CaveSystem system =
      CaveSystem::from_json(doc(R"({"entrances":[{"tile":[2147483647,-2147483648],"front_side":3,"extensions":2}],
                                    "tunnels":[{"tile":[0,-2147483648],"front_side":2,"extensions":1}]})"),
                            2.0f);
  ASSERT_EQ(system.cells.size(), 5u);
  EXPECT_EQ(system.cells[1].tile, (GridCoord{-2147483647 - 1, -2147483647 - 1}));
  EXPECT_EQ(system.cells[2].tile, (GridCoord{-2147483647, -2147483647 - 1}));
  EXPECT_EQ(system.cells[4].tile, (GridCoord{0, 2147483647}));
  const CaveWall* far = wall_of(system, "cave-cell-000002", CardinalSide::west);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->target_tile, (GridCoord{-2147483646, -2147483647 - 1}));
  // Cell 0 faces west and so keeps a south wall, whose target z wraps from INT_MIN to INT_MAX.
  EXPECT_EQ(wall_of(system, "cave-cell-000000", CardinalSide::south)->target_tile,
            (GridCoord{2147483647, 2147483647}));
}

// One stored record with an absurd count makes a bounded chain; this test
// would run for hours without the bound.
TEST(CaveDocuments, EnormousLegacyExtensionsAreCapped) {
  // extensions of INT_MAX is capped at 4096: 4097 cells along +x ending at (4096, 0), 4096
  // connections, the far wall still holding mine_progress 2, and anchoring to flat_ten shifting
  // the whole chain by the same 7.85.
  World world;
  world.caves = WorldCaves(doc(R"({"entrances":[{"tile":[0,0],"front_side":3,"extensions":2147483647,
                                       "mine_progress":2}]})"));
  load_world_caves(world, flat_ten);
  const CaveSystem system = world.caves.records()->system();
  ASSERT_EQ(system.cells.size(), 4097u);
  EXPECT_EQ(system.cells.back().tile, (GridCoord{4096, 0}));
  EXPECT_EQ(system.connections.size(), 4096u);
  EXPECT_EQ(wall_of(system, system.cells.back().cell_id, CardinalSide::west)->progress, 2u);
  EXPECT_EQ(system.cells.back().floor_height, 7.85f);
}

// Terrain is 10 only at the entrance tile (10, 20), so the entrance mine's cells and walls move
// from 0 to 10 - 2.15 = 7.85; the tunnel at (30, 30), south by default with no cell behind it,
// belongs to a mine without a record.
TEST(CaveDocuments, StartUpAnchorsUpgradedMinesToTheTerrain) {
  World world;
  world.caves = WorldCaves(doc(R"({"entrances":[{"tile":[10,20],"front_side":0,"extensions":1}],
                        "tunnels":[{"tile":[30,30]}]})"));
  const auto height = [](std::int32_t x, std::int32_t z) { return x == 10 && z == 20 ? 10.0f : 99.0f; };
  load_world_caves(world, height);
  // Loading rewrites the stored legacy document in the version 3 form.
  EXPECT_EQ(world.caves.document()["version"], 3);
  const CaveSystem system = world.caves.records()->system();
  ASSERT_EQ(system.cells.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(system.cells[i].floor_height, 7.85f);
    EXPECT_EQ(system.cells[i].ceiling_height, 9.95f);
  }
  for (const auto& wall : system.walls) {
    // cave-cell-000002 is the tunnel's cell, so its walls keep target floor 0.
    const float expected = wall.from_cell_id == "cave-cell-000002" ? 0.0f : 7.85f;
    EXPECT_EQ(wall.target_floor_height, expected) << wall.wall_id;
  }
  // The tunnel's mine has no record, so its cell stays where it was read.
  EXPECT_EQ(system.cells[2].floor_height, 0.0f);
  // Linking opened the passage between the two cells of the chain.
  EXPECT_EQ(wall_of(system, "cave-cell-000000", CardinalSide::north)->state, CaveWallState::open);
  // Opening the wall leaves the chain with its single connection.
  EXPECT_EQ(system.connections.size(), 1u);

  // A current document keeps its heights, and reads back as it was written.
  World current;
  current.caves = WorldCaves(world.caves.document());
  load_world_caves(current, flat_ten);
  EXPECT_EQ(current.caves, world.caves);
}

// With no height function, load_world_caves must match one given tile_mean_height over the same
// world; the copy is taken before loading so both start from the same legacy document.
TEST(CaveDocuments, StartUpAnchorsToTheWorldsOwnTerrain) {
  World world;
  world.caves = WorldCaves(doc(R"({"entrances":[{"tile":[100,120],"front_side":2,"extensions":2}]})"));
  World expected = world;
  load_world_caves(world);
  load_world_caves(expected, [&](std::int32_t x, std::int32_t z) { return tile_mean_height(expected, x, z); });
  EXPECT_EQ(world.caves, expected.caves);
  const CaveSystem system = world.caves.records()->system();
  ASSERT_FALSE(system.cells.empty());
  // The anchored floor differs from a plain read with the world's tile size, so the world's
  // terrain at (100, 120) really moved the chain.
  EXPECT_NE(system.cells[0].floor_height, CaveSystem::from_json(doc(R"({"entrances":[{"tile":[100,120],"front_side":2,"extensions":2}]})"), world.tile_size).cells[0].floor_height);
}

// Anchoring reads the height at each mine's entrance_tile and moves the mine by the gap to its
// entrance cell's floor; this height function looks only at x, so x = 1 gives 2.15 (target floor
// 0) and x = 2 gives 10 (target 7.85).
TEST(CaveDocuments, AnchoringSkipsMissingAndSettledEntrances) {
  CaveSystem system;
  system.mines.push_back({"lost", "nowhere", {0, 0}, std::nullopt, 0});
  system.mines.push_back({"settled", "s", {1, 1}, std::nullopt, 0});
  system.mines.push_back({"nudged", "n", {1, 1}, std::nullopt, 0});
  system.mines.push_back({"moved", "m", {2, 2}, std::nullopt, 0});
  const auto cell = [](const char* id, const char* mine, float floor) {
    return CaveCell{id, mine, {0, 0}, floor, floor + 2.1f, CaveCellKind::entrance, CardinalSide::north, {}, 0};
  };
  // Mine "lost" names an entrance cell that does not exist, so cell x must stay as it is.
  system.cells.push_back(cell("x", "lost", 1.0f));
  // Tile (1, 1) puts the entrance floor at 0: within the tolerance stays.
  system.cells.push_back(cell("s", "settled", 1e-7f));
  // 1e-7 stays and 2e-7 moves to 0, which puts the tolerance between the two.
  system.cells.push_back(cell("n", "nudged", 2e-7f));
  system.cells.push_back(cell("m", "moved", 0.0f));
  // Two cells of one id in the moving mine: its walls still move once.
  system.cells.push_back(cell("m", "moved", 1.0f));
  system.add_cell_walls("m");
  const CaveSystem before = system;
  system.anchor_mines_to_terrain([](std::int32_t x, std::int32_t) { return x == 1 ? 2.15f : 10.0f; });

  EXPECT_EQ(system.cells[0], before.cells[0]);
  EXPECT_EQ(system.cells[1], before.cells[1]);
  EXPECT_EQ(system.cells[2].floor_height, 0.0f);
  EXPECT_EQ(system.cells[3].floor_height, 7.85f);
  EXPECT_EQ(system.cells[4].floor_height, 1.0f + 7.85f);
  EXPECT_EQ(system.cells[4].ceiling_height, (1.0f + 2.1f) + 7.85f);
  ASSERT_EQ(system.walls.size(), 3u);
  for (const auto& wall : system.walls) EXPECT_EQ(wall.target_floor_height, 7.85f) << wall.wall_id;
}

// Without loading, the world still stores the legacy form; with no chunks the query returns that
// document as stored, and with chunks it builds a version 3 view holding only their cells: tile
// (10, 20) falls in chunk (0, 0), none in (5, 5).
TEST(CaveDocuments, ChunkViewOfTheWorld) {
  World world;
  world.caves = WorldCaves(doc(R"({"entrances":[{"tile":[10,20],"front_side":0}]})"));
  EXPECT_EQ(caves_json_for_chunks(world, {}).value(), world.caves.document());
  const json seen = caves_json_for_chunks(world, {{0, 0}}).value();
  EXPECT_EQ(seen["version"], 3);
  EXPECT_EQ(seen["cells"].size(), 1u);
  EXPECT_EQ(caves_json_for_chunks(world, {{5, 5}}).value()["cells"].size(), 0u);
  // Building the view leaves the stored document in its legacy form.
  EXPECT_EQ(world.caves.document(), doc(R"({"entrances":[{"tile":[10,20],"front_side":0}]})"));
}

// Random systems ----------------------------------------------------------------


TEST(CaveDocuments, RandomSystemsSurviveTheDocument) {
  // Each round checks one generated system through three round trips and the validator.
  testing::RandomCaves random(7);
  for (int round = 0; round < 300; ++round) {
    const CaveSystem system = random.system();
    const json document = system.to_json();
    EXPECT_EQ(CaveSystem::from_json(document, 2.0f), system) << "round " << round;
    // As stored: written as text and parsed again, integers then held unsigned.
    EXPECT_EQ(CaveSystem::from_json(doc(protocol::to_text(document)), 2.0f), system) << "round " << round;
    // Writing what was read gives identical JSON, so nothing the document holds is lost or
    // reordered in reading.
    EXPECT_EQ(CaveSystem::from_json(document, 2.0f).to_json(), document) << "round " << round;
    EXPECT_TRUE(validate_caves_document(document)) << "round " << round;
  }
}

// A document that reading would not keep whole is refused, with the place of
// the fault; every document the server writes, and the older forms as they
// were written, pass.
TEST(CaveDocuments, DocumentsThatWouldNotBeReadWholeAreRefusedWithTheirPlace) {
  // The cell fields without floor_height; each case appends its own floor_height key, so one
  // record shape carries several faults.
  const std::string cell = R"("cell_id":"c","mine_id":"m","tile":{"x":0,"z":0},"ceiling_height":2.1,"kind":"tunnel",)"
                           R"("front_side":"north","created_by":null,"created_at_tick":0)";
  struct Case {
    std::string document;
    std::string fault;  // empty when the document passes
  };
  // The passing cases include legacy quirks that reading tolerates (a negative front_side,
  // fractional extensions, unknown keys, a three-element tile); each refusal names the path to its
  // fault, such as cells[0].floor_height.
  const Case cases[] = {
      {protocol::to_text(empty_caves_json()), ""},
      {R"({"version":3})", ""},
      {R"({"version":3,"cells":[{"cell_id":"c","mine_id":"m","tile":[0,0],"floor_height":0,"ceiling_height":2.1,)"
       R"("kind":"tunnel","created_at_tick":0}]})", ""},
      {R"({"version":3,"cells":[{)" + cell + R"(,"floor_height":0.0}]})", ""},
      {R"({"entrances":[]})", ""},
      {R"({})", ""},
      {R"({"version":"3"})", ""},
      {R"({"entrances":[{"tile":[10,20],"front_side":-1,"extensions":1.5,"anything":null}],"tunnels":[],)"
       R"("wall_progress":[{"tile":[4294967306,20,7]}]})", ""},
      {R"({"version":2,"cells":[["c2","m",[0,1],0,"tunnel"],{"cell_id":"c","mine_id":"m","tile":[0,2],"level":1,)"
       R"("kind":"tunnel","old_key":1}]})", ""},
      // Not a document at all.
      {"[1,2]", "invalid type: sequence, expected a cave document (a map)"},
      {"null", "invalid type: null, expected a cave document (a map)"},
      // A changed version number.
      {R"({"version":4,"cells":[{)" + cell + R"(,"floor_height":0.0}]})",
       "a document whose version is integer `4` is read as the legacy layout, which has no field `cells`"},
      {R"({"mines":[],"version":3.0})",
       "a document whose version is floating point `3.0` is read as the legacy layout, which has no field `mines`"},
      {R"({"walls":[]})", "a document without a version is read as the legacy layout, which has no field `walls`"},
      {R"({"version":2,"cells":[{)" + cell + R"(,"floor_height":0.0}]})", "cells[0]: missing field `level`"},
      // One changed letter in a key.
      {R"({"version":3,"cells":[{)" + cell + R"(,"floor_heigth":0.0}]})",
       "cells[0]: unknown field `floor_heigth`, expected one of `cell_id`, `mine_id`, `tile`, `floor_height`, "
       "`ceiling_height`, `kind`, `front_side`, `created_by`, `created_at_tick`"},
      {R"({"version":3,"cels":[]})",
       "unknown field `cels`, expected one of `version`, `mines`, `cells`, `walls`, `connections`"},
      {R"({"version":3,"cells":[{)" + cell + R"(,"floor_height":0.0,"tile":{"x":0,"y":0}}]})",
       "cells[0].tile: unknown field `y`, expected `x` or `z`"},
      // A null or a value beyond the float range where a float belongs.
      {R"({"version":3,"cells":[{)" + cell + R"(,"floor_height":null}]})",
       "cells[0].floor_height: invalid type: null, expected f32"},
      {R"({"version":3,"cells":[{)" + cell + R"(,"floor_height":1e39}]})", "cells[0].floor_height is not a finite number"},
      {R"({"version":3,"cells":[["c","m",[0,0],0,-1e39,"tunnel","north",null,0]]})",
       "cells[0].ceiling_height is not a finite number"},
      {R"({"version":2,"walls":[["w","c","north",[0,1],0,"solid",0,5,1e39]]})",
       "walls[0].planned_slope_degrees is not a finite number"},
      // Records and lists that reading would pass over.
      {R"({"version":2,"cells":[{"cell_id":"bad","mine_id":"m","tile":[0,2],"level":1.5,"kind":"tunnel"}]})",
       "cells[0].level: invalid type: floating point `1.5`, expected i32"},
      {R"({"version":2,"mines":{}})", "mines: invalid type: map, expected a sequence"},
      {R"({"entrances":{}})", "entrances: invalid type: map, expected a sequence"},
      {R"({"entrances":[{"tile":[1,2]},5]})", "entrances[1]: invalid type: integer `5`, expected a map"},
      {R"({"tunnels":[{"tile":[10.0,20]}]})",
       "tunnels[0]: no usable `tile` (an array whose first two elements are integers of 64 bits)"},
      {R"({"wall_progress":[{"tile":[1]}]})",
       "wall_progress[0]: no usable `tile` (an array whose first two elements are integers of 64 bits)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // The verdict converts to true on success and otherwise carries the message in error(); the
    // empty string stands for success in the comparison.
    const auto verdict = validate_caves_document(doc(c.document));
    EXPECT_EQ(verdict ? "" : verdict.error(), c.fault);
  }

  // A non-finite float placed into the document itself.
  json document = doc(R"({"version":3,"cells":[{)" + cell + R"(,"floor_height":0.0}]})");
  // JSON text cannot spell NaN, so it is placed into the parsed value directly.
  document["cells"][0]["floor_height"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(validate_caves_document(document).error(), "cells[0].floor_height is not a finite number");
  // A cave system holding one writes null, which does not read.
  CaveSystem system;
  // The infinite height given to open_mine reaches cell 0's ceiling_height.
  system.open_mine({1, 2}, CardinalSide::north, "player-1", std::numeric_limits<float>::infinity());
  EXPECT_EQ(validate_caves_document(system.to_json()).error(),
            "cells[0].ceiling_height: invalid type: null, expected f32");
}

}  // namespace
}  // namespace orvel::world
