// Cave system operations: ids, side steps, opening mines, mining walls,
// linking neighbours and the view from a set of chunks.
#include "world/caves.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "world/caves_codec.hpp"
#include "world/caves_editor.hpp"

namespace orvel::world {
namespace {

// Extremes for the wrapping cases below: one tile step past either end of the 32-bit range lands
// on the other end, and a 64-bit side index reduces modulo four.
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The ceiling is always 2.1 above the floor, the cell faces north, the optional field is empty and
// the counter is 0. The default mine id matches the mine that first_mine opens, so these cells sit
// in that mine.
CaveCell cell_at(std::string id, GridCoord tile, float floor, CaveCellKind kind = CaveCellKind::tunnel,
                 std::string mine = "mine-000000") {
  return CaveCell{std::move(id), std::move(mine), tile, floor, floor + 2.1f, kind, CardinalSide::north,
                  std::nullopt, 0};
}

// Scans in list order and returns the first wall with the id. On a miss it records a non-fatal
// failure and returns a default wall that lives for the whole program, so the caller's reference
// never dangles and the test keeps running.
const CaveWall& wall_named(const CaveSystem& system, const std::string& id) {
  for (const auto& wall : system.walls) {
    if (wall.wall_id == id) return wall;
  }
  ADD_FAILURE() << "no wall " << id;
  static const CaveWall none;
  return none;
}

// The first mine of the worked examples: an entrance facing north under
// (10, 20) with its floor at 5.
CaveSystem first_mine() {
  CaveSystem system;
  // The "p" is stored both on the mine and on its entrance cell, as the next test shows.
  system.open_mine({10, 20}, CardinalSide::north, "p", 5.0f);
  return system;
}

// Numbers are zero-padded to at least six digits and are never cut: 1000000 keeps all seven. A
// wall id appends "-wall-" and the side index, which is 3 for west.
TEST(CaveIds, NumbersArePaddedToSixDigits) {
  EXPECT_EQ(cave_id("mine", 0), "mine-000000");
  EXPECT_EQ(cave_id("cave-cell", 42), "cave-cell-000042");
  EXPECT_EQ(cave_id("connection", 999999), "connection-999999");
  EXPECT_EQ(cave_id("cave-cell", 1000000), "cave-cell-1000000");
  EXPECT_EQ(cave_wall_id("cave-cell-000004", CardinalSide::west), "cave-cell-000004-wall-3");
}

TEST(CaveSides, IndexesOppositesAndWrappingSteps) {
  // Indexes are taken modulo four: 7 gives 3 (west), and u64_max, which is 2^64 - 1, also leaves
  // 3.
  const std::pair<std::uint64_t, CardinalSide> indexes[] = {
      {0, CardinalSide::north}, {1, CardinalSide::east}, {2, CardinalSide::south},
      {3, CardinalSide::west},  {7, CardinalSide::west}, {u64_max, CardinalSide::west}};
  for (const auto& [index, side] : indexes) EXPECT_EQ(cardinal_side_from_index(index), side) << index;

  struct Case {
    GridCoord from;
    CardinalSide side;
    GridCoord to;
  };
  // North adds 1 to the second coordinate and south subtracts 1. East subtracts 1 from the first
  // coordinate and west adds 1. Steps off either end of the 32-bit range wrap around instead of
  // stopping.
  const Case steps[] = {
      {{5, 5}, CardinalSide::north, {5, 6}},
      {{5, 5}, CardinalSide::east, {4, 5}},
      {{5, 5}, CardinalSide::south, {5, 4}},
      {{5, 5}, CardinalSide::west, {6, 5}},
      {{i32_max, 0}, CardinalSide::west, {i32_min, 0}},
      {{i32_min, 0}, CardinalSide::east, {i32_max, 0}},
      {{0, i32_max}, CardinalSide::north, {0, i32_min}},
      {{0, i32_min}, CardinalSide::south, {0, i32_max}},
  };
  // Each case is checked both ways: step_back undoes step_tile, opposite_side applied twice gives
  // the side back, and stepping the opposite way from the target returns to the start.
  for (const auto& c : steps) {
    EXPECT_EQ(step_tile(c.from, c.side), c.to);
    EXPECT_EQ(step_back(c.to, c.side), c.from);
    EXPECT_EQ(opposite_side(opposite_side(c.side)), c.side);
    EXPECT_EQ(step_tile(c.to, opposite_side(c.side)), c.from);
  }
}

TEST(CaveMines, OpeningMakesEntranceWithThreeWalls) {
  // The entrance's ceiling of 7.1 is its floor of 5 plus 2.1. Its three walls target the tiles one
  // step north (10, 21), east (9, 20) and west (11, 20). No wall is made on the south side, the
  // side opposite the north-facing front.
  const CaveSystem system = first_mine();
  ASSERT_EQ(system.mines.size(), 1u);
  EXPECT_EQ(system.mines[0], (Mine{"mine-000000", "cave-cell-000000", {10, 20}, "p", 0}));
  ASSERT_EQ(system.cells.size(), 1u);
  EXPECT_EQ(system.cells[0], (CaveCell{"cave-cell-000000", "mine-000000", {10, 20}, 5.0f, 7.1f,
                                       CaveCellKind::entrance, CardinalSide::north, "p", 0}));
  ASSERT_EQ(system.walls.size(), 3u);
  const std::pair<const char*, GridCoord> walls[] = {
      {"cave-cell-000000-wall-0", {10, 21}}, {"cave-cell-000000-wall-1", {9, 20}}, {"cave-cell-000000-wall-3", {11, 20}}};
  // Every new wall is solid with no progress, needs 5 progress to open and aims at the entrance's
  // own floor height.
  for (std::size_t i = 0; i < 3; ++i) {
    const CaveWall& wall = system.walls[i];
    EXPECT_EQ(wall.wall_id, walls[i].first);
    EXPECT_EQ(wall.target_tile, walls[i].second);
    EXPECT_EQ(wall.target_floor_height, 5.0f);
    EXPECT_EQ(wall.state, CaveWallState::solid);
    EXPECT_EQ(wall.progress, 0u);
    EXPECT_EQ(wall.required_progress, 5u);
    EXPECT_EQ(wall.reason_blocked, std::nullopt);
  }
  EXPECT_TRUE(system.connections.empty());

  // Each front side leaves out the wall opposite it.
  const std::pair<CardinalSide, std::vector<CardinalSide>> fronts[] = {
      {CardinalSide::east, {CardinalSide::north, CardinalSide::east, CardinalSide::south}},
      {CardinalSide::south, {CardinalSide::east, CardinalSide::south, CardinalSide::west}},
      {CardinalSide::west, {CardinalSide::north, CardinalSide::south, CardinalSide::west}},
  };
  // Walls come in side-index order, with the gap left where the opposite side would be.
  for (const auto& [front, sides] : fronts) {
    CaveSystem other;
    other.open_mine({0, 0}, front, std::nullopt, 0.0f);
    ASSERT_EQ(other.walls.size(), sides.size());
    for (std::size_t i = 0; i < sides.size(); ++i) EXPECT_EQ(other.walls[i].side, sides[i]);
  }
}

TEST(CaveMines, HeightRangesThatShareAtMostTheToleranceDoNotOverlap) {
  // The first cell spans heights 5 to 7.1, and a new mine at floor f would span f to f + 2.1. At
  // 2.92 the two ranges share 0.02 (5 to 5.02), which blocks the mine. At 2.91 they share only
  // 0.01, which is allowed. At the top end, 7.08 shares 0.02 and 7.09 shares 0.01.
  const CaveSystem system = first_mine();
  for (float floor : {2.92f, 3.5f, 5.0f, 7.08f}) EXPECT_FALSE(system.can_open_mine_at({10, 20}, floor)) << floor;
  // Sweeps the whole blocked band in 0.01 steps, so a single gap in the check cannot hide between
  // the four spot values above.
  for (float floor = 2.92f; floor <= 7.08f; floor += 0.01f) {
    EXPECT_FALSE(system.can_open_mine_at({10, 20}, floor)) << floor;
  }
  // Far floors and a NaN floor are reported as clear, just like another tile or an empty system.
  const float clear[] = {2.91f, 7.09f, -100.0f, 100.0f, std::numeric_limits<float>::quiet_NaN()};
  for (float floor : clear) EXPECT_TRUE(system.can_open_mine_at({10, 20}, floor)) << floor;
  EXPECT_TRUE(system.can_open_mine_at({11, 20}, 5.0f));
  EXPECT_TRUE(CaveSystem{}.can_open_mine_at({10, 20}, 5.0f));
  // cell_exists_at looks only at the tile, not at any height.
  EXPECT_TRUE(system.cell_exists_at({10, 20}));
  EXPECT_FALSE(system.cell_exists_at({10, 21}));
}

TEST(CaveMines, SecondMineUnderATileOnlyAboveTheFirst) {
  CaveSystem system = first_mine();
  const CaveSystem before = system;
  // Floor 6 overlaps the first entrance's 5 to 7.1 span, so the call changes nothing at all, not
  // even the id counters.
  system.open_mine({10, 20}, CardinalSide::south, "q", 6.0f);
  EXPECT_EQ(system, before);

  // Floor 7.2 spans 7.2 to 9.3, wholly above 7.1, so a second mine and entrance are appended under
  // the same tile with the next ids. Everything that existed before is left exactly as it was.
  system.open_mine({10, 20}, CardinalSide::south, "q", 7.2f);
  ASSERT_EQ(system.mines.size(), 2u);
  EXPECT_EQ(system.mines[0], before.mines[0]);
  EXPECT_EQ(system.mines[1].mine_id, "mine-000001");
  EXPECT_EQ(system.cells[1].cell_id, "cave-cell-000001");
  EXPECT_EQ(system.cells[1].tile, (GridCoord{10, 20}));
  EXPECT_EQ(system.cells[0], before.cells[0]);
  for (std::size_t i = 0; i < before.walls.size(); ++i) EXPECT_EQ(system.walls[i], before.walls[i]);
}

TEST(CaveMining, FifthStrikeOpensTheWallIntoANewTunnel) {
  CaveSystem system = first_mine();
  // Each strike of amount 1 adds 1 progress and marks the wall in progress. No cell appears while
  // progress is below the 5 required.
  for (std::uint64_t strike = 1; strike <= 4; ++strike) {
    EXPECT_EQ(system.mine_wall_by_id("cave-cell-000000-wall-0", 0.0f, 1, 2.0f), MineWallResult::progressed);
    EXPECT_EQ(system.walls[0].state, CaveWallState::in_progress);
    EXPECT_EQ(system.walls[0].progress, strike);
    EXPECT_EQ(system.cells.size(), 1u);
  }
  // The fifth strike reaches 5, opens the wall and builds a tunnel on the wall's target tile (10,
  // 21) at the target floor of 5. The tunnel belongs to the entrance's mine.
  EXPECT_EQ(system.mine_wall_by_id("cave-cell-000000-wall-0", 0.0f, 1, 2.0f), MineWallResult::opened);
  EXPECT_EQ(system.walls[0].state, CaveWallState::open);
  EXPECT_EQ(system.walls[0].progress, 5u);

  ASSERT_EQ(system.cells.size(), 2u);
  EXPECT_EQ(system.cells[1], (CaveCell{"cave-cell-000001", "mine-000000", {10, 21}, 5.0f, 7.1f, CaveCellKind::tunnel,
                                       CardinalSide::north, std::nullopt, 0}));
  // The connection runs from the mined cell to the new cell, records the side that was mined and
  // stores slope 0.
  ASSERT_EQ(system.connections.size(), 1u);
  EXPECT_EQ(system.connections[0],
            (CaveConnection{"connection-000000", "cave-cell-000000", "cave-cell-000001", CardinalSide::north, 0.0f}));
  // The tunnel gets all four walls, appended after the entrance's three at indexes 3 to 6. Its
  // south wall faces back into the entrance, so it is created already open with full progress,
  // while its other walls start solid.
  ASSERT_EQ(system.walls.size(), 7u);
  for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(system.walls[i].from_cell_id, "cave-cell-000001");
  const CaveWall& back = wall_named(system, "cave-cell-000001-wall-2");
  EXPECT_EQ(back.state, CaveWallState::open);
  EXPECT_EQ(back.progress, 5u);
  EXPECT_EQ(wall_named(system, "cave-cell-000001-wall-0").state, CaveWallState::solid);
}

TEST(CaveMining, StrikeAmountsSaturateAndSlopesAimTheFloor) {
  CaveSystem at_once = first_mine();
  // A strike amount of 5 meets the requirement at once, so the wall opens on its first strike.
  EXPECT_EQ(at_once.mine_wall_by_id("cave-cell-000000-wall-1", 0.0f, 5, 2.0f), MineWallResult::opened);
  EXPECT_EQ(at_once.cells.back().tile, (GridCoord{9, 20}));

  CaveSystem huge = first_mine();
  huge.walls[0].progress = 3;
  huge.walls[0].state = CaveWallState::in_progress;
  // Progress is capped at the requirement: 3 plus u64_max does not wrap around to a small number
  // but stops at 5.
  EXPECT_EQ(huge.mine_wall_by_id("cave-cell-000000-wall-0", 0.0f, u64_max, 2.0f), MineWallResult::opened);
  EXPECT_EQ(huge.walls[0].progress, 5u);

  // The target floor follows every strike, opening or not.
  CaveSystem sloped = first_mine();
  // With a slope of -20 and a last argument of 2.0, the aimed floor drops by 2.0 × tan(20°), which
  // is 2.0 × 0.36397 = 0.72794. The slope is also stored on the wall.
  EXPECT_EQ(sloped.mine_wall_by_id("cave-cell-000000-wall-0", -20.0f, 1, 2.0f), MineWallResult::progressed);
  EXPECT_EQ(sloped.walls[0].target_floor_height, 5.0f - 0.72794044f);
  EXPECT_EQ(sloped.walls[0].planned_slope_degrees, -20.0f);
  // A strike with slope 0 puts the aim back at the entrance floor of 5 but keeps the progress
  // already made.
  EXPECT_EQ(sloped.mine_wall_by_id("cave-cell-000000-wall-0", 0.0f, 1, 2.0f), MineWallResult::progressed);
  EXPECT_EQ(sloped.walls[0].target_floor_height, 5.0f);
  // Progress goes 1 + 1 + 3 = 5, so this strike opens the wall. The new cell takes the floor aimed
  // by this last strike, and the connection keeps its slope.
  EXPECT_EQ(sloped.mine_wall_by_id("cave-cell-000000-wall-0", -20.0f, 3, 2.0f), MineWallResult::opened);
  EXPECT_EQ(sloped.cells.back().floor_height, 5.0f - 0.72794044f);
  EXPECT_EQ(sloped.connections.back().slope_degrees, -20.0f);

  CaveSystem past_end = first_mine();
  // Index 3 is past the entrance's three walls, so mine_wall returns false and leaves the system
  // unchanged.
  EXPECT_FALSE(past_end.mine_wall(3, 0.0f, 5, 2.0f));
  EXPECT_EQ(past_end, first_mine());
}

TEST(CaveMining, OpeningReusesTheNearestCellBehindTheWall) {
  CaveSystem system = first_mine();
  // Both lie 0.5 from the aimed floor 5; the earlier one wins. The one at 9
  // is out of range and the one at 5.2 on another tile.
  system.cells.push_back(cell_at("far", {10, 21}, 9.0f));
  system.cells.push_back(cell_at("low", {10, 21}, 4.5f));
  system.cells.push_back(cell_at("high", {10, 21}, 5.5f));
  system.cells.push_back(cell_at("aside", {11, 21}, 5.2f));
  // Because low is already connected to the entrance, opening adds neither a cell nor a
  // connection.
  system.connections.push_back({"old", "low", "cave-cell-000000", CardinalSide::south, 0.0f});

  EXPECT_EQ(system.mine_wall_by_id("cave-cell-000000-wall-0", 0.0f, 5, 2.0f), MineWallResult::opened);
  EXPECT_EQ(system.cells.size(), 5u);
  EXPECT_EQ(system.connections.size(), 1u);
  // The reused cell gains walls, and its south wall, which faces the entrance, opens with full
  // progress.
  EXPECT_EQ(wall_named(system, "low-wall-2").state, CaveWallState::open);
  EXPECT_EQ(wall_named(system, "low-wall-2").progress, 5u);

  CaveSystem fresh = first_mine();
  // Here low lies 0.4 from the aimed floor and high lies 0.5, so low wins even though it comes
  // later in the list. It has no connection yet, so one is made with the first connection id.
  fresh.cells.push_back(cell_at("high", {10, 21}, 5.5f));
  fresh.cells.push_back(cell_at("low", {10, 21}, 4.6f));
  EXPECT_EQ(fresh.mine_wall_by_id("cave-cell-000000-wall-0", 0.0f, 5, 2.0f), MineWallResult::opened);
  ASSERT_EQ(fresh.connections.size(), 1u);
  EXPECT_EQ(fresh.connections[0].b_cell_id, "low");
  EXPECT_EQ(fresh.connections[0].connection_id, "connection-000000");
}

TEST(CaveMining, NoMinableWallChangesNothing) {
  CaveSystem system = first_mine();
  // walls[2] is the west wall, wall-3, because the entrance never got a south wall-2.
  system.walls[1].state = CaveWallState::open;
  system.walls[2].state = CaveWallState::blocked;
  const CaveSystem before = system;
  // These ids cover an open wall, a blocked wall, a wall that was never made and an unknown id.
  // None of them can be mined.
  const char* ids[] = {"cave-cell-000000-wall-1", "cave-cell-000000-wall-3", "cave-cell-000000-wall-2", "nothing"};
  for (const char* id : ids) {
    EXPECT_EQ(system.mine_wall_by_id(id, 0.0f, 5, 2.0f), MineWallResult::no_minable_wall) << id;
    EXPECT_FALSE(system.wall_is_minable(id)) << id;
  }
  // Mining fails by side or tile too: east is open, south has no wall, (3, 3) has no cell, and the
  // empty system has nothing at all.
  EXPECT_EQ(system.mine_wall_at({10, 20}, CardinalSide::east, 0.0f, 5, 2.0f), MineWallResult::no_minable_wall);
  EXPECT_EQ(system.mine_wall_at({10, 20}, CardinalSide::south, 0.0f, 5, 2.0f), MineWallResult::no_minable_wall);
  EXPECT_EQ(system.mine_wall_at({3, 3}, CardinalSide::north, 0.0f, 5, 2.0f), MineWallResult::no_minable_wall);
  EXPECT_EQ(CaveSystem{}.mine_wall_at({3, 3}, CardinalSide::north, 0.0f, 5, 2.0f), MineWallResult::no_minable_wall);
  EXPECT_EQ(system, before);

  EXPECT_TRUE(system.wall_is_minable("cave-cell-000000-wall-0"));
  EXPECT_TRUE(system.wall_minable_at({10, 20}, CardinalSide::north));
  EXPECT_FALSE(system.wall_minable_at({10, 20}, CardinalSide::west));
  // A blocked wall still reports its target tile; an unknown id gives none.
  EXPECT_EQ(system.wall_target_tile("cave-cell-000000-wall-3"), (GridCoord{11, 20}));
  EXPECT_EQ(system.wall_target_tile("nothing"), std::nullopt);
  EXPECT_EQ(system.mine_wall_at({10, 20}, CardinalSide::north, 0.0f, 1, 2.0f), MineWallResult::progressed);
}

TEST(CaveMining, WallsBelongToTheFirstCellOfTheirId) {
  CaveSystem system;
  system.cells.push_back(cell_at("twin", {0, 0}, 0.0f));
  system.cells.push_back(cell_at("twin", {5, 5}, 0.0f));
  // add_cell_walls uses the first cell with the id, so all four walls face out from (0, 0). For
  // example, wall 0 targets (0, 1).
  system.add_cell_walls("twin");
  ASSERT_EQ(system.walls.size(), 4u);
  EXPECT_EQ(system.walls[0].target_tile, (GridCoord{0, 1}));
  // The second twin's tile owns no wall.
  EXPECT_FALSE(system.wall_minable_at({5, 5}, CardinalSide::north));
  EXPECT_EQ(system.mine_wall_at({5, 5}, CardinalSide::north, 0.0f, 1, 2.0f), MineWallResult::no_minable_wall);
  EXPECT_EQ(system.mine_wall_at({0, 0}, CardinalSide::north, 0.0f, 1, 2.0f), MineWallResult::progressed);
  // A wall is added once per cell id and side, and never for a missing cell.
  system.add_wall("twin", CardinalSide::north);
  system.add_wall("ghost", CardinalSide::north);
  system.add_cell_walls("ghost");
  EXPECT_EQ(system.walls.size(), 4u);
  // cell_by_id also returns the first cell with a matching id.
  EXPECT_EQ(system.cell_by_id("twin"), &system.cells[0]);
  EXPECT_EQ(system.cell_by_id("ghost"), nullptr);
}

TEST(CaveLinking, MutualNeighboursJoinOnce) {
  CaveSystem system;
  system.cells.push_back(cell_at("a", {0, 0}, 0.0f));
  // Cell b sits one step north of a, with floors 1.0 apart.
  system.cells.push_back(cell_at("b", {0, 1}, 1.0f));
  system.add_cell_walls("a");
  system.add_cell_walls("b");
  // Linking a finds b across a's north side and joins them. The connection is stored from b's
  // side: stepping south from b reaches a. Both facing walls open with full progress, and a's
  // other walls stay solid.
  system.link_cell("a");
  ASSERT_EQ(system.connections.size(), 1u);
  EXPECT_EQ(system.connections[0], (CaveConnection{"connection-000000", "b", "a", CardinalSide::south, 0.0f}));
  EXPECT_EQ(wall_named(system, "a-wall-0").state, CaveWallState::open);
  EXPECT_EQ(wall_named(system, "a-wall-0").progress, 5u);
  EXPECT_EQ(wall_named(system, "b-wall-2").state, CaveWallState::open);
  EXPECT_EQ(wall_named(system, "a-wall-1").state, CaveWallState::solid);
  // The pair is already joined, so neither linking b nor linking every cell adds a second
  // connection.
  system.link_cell("b");
  system.link_all_cells();
  EXPECT_EQ(system.connections.size(), 1u);
}

TEST(CaveLinking, NearestCandidateLinksAndFartherOnesAreThinned) {
  CaveSystem system;
  system.cells.push_back(cell_at("c", {0, 0}, 0.0f));
  // Under the tile west of c, at distances 0.5, 1.5, 1.5 and 1.8.
  system.cells.push_back(cell_at("near", {1, 0}, 0.5f));
  system.cells.push_back(cell_at("far", {1, 0}, 1.5f));
  system.cells.push_back(cell_at("other", {1, 0}, -1.5f));
  system.cells.push_back(cell_at("opened", {1, 0}, -1.8f));
  for (const char* id : {"c", "near", "far", "other", "opened"}) system.add_cell_walls(id);
  // Four walls a cell; side 1 (east) faces c.
  ASSERT_EQ(system.walls[9].wall_id, "far-wall-1");
  system.walls[9].progress = 3;
  system.walls[9].state = CaveWallState::in_progress;
  ASSERT_EQ(system.walls[17].wall_id, "opened-wall-1");
  system.walls[17].state = CaveWallState::open;
  system.walls[17].progress = 5;

  // Only the nearest candidate, near at 0.5, is joined. The walls on both sides of that link open.
  system.link_cell("c");
  ASSERT_EQ(system.connections.size(), 1u);
  EXPECT_EQ(system.connections[0], (CaveConnection{"connection-000000", "near", "c", CardinalSide::east, 0.0f}));
  EXPECT_EQ(wall_named(system, "c-wall-3").state, CaveWallState::open);
  EXPECT_EQ(wall_named(system, "near-wall-1").state, CaveWallState::open);

  struct Thinned {
    const char* wall;
    CaveWallState state;
    std::uint64_t progress;
    std::uint64_t required;
  };
  // Facing walls of the other candidates are thinned to need 1 progress. far's progress of 3 is
  // clamped to 1 and it stays in progress. other stays solid with 0 progress. opened is already
  // open and keeps its 5 and 5.
  const Thinned expected[] = {
      {"far-wall-1", CaveWallState::in_progress, 1, 1},
      {"other-wall-1", CaveWallState::solid, 0, 1},
      {"opened-wall-1", CaveWallState::open, 5, 5},
  };
  for (const auto& e : expected) {
    const CaveWall& wall = wall_named(system, e.wall);
    EXPECT_EQ(wall.state, e.state) << e.wall;
    EXPECT_EQ(wall.progress, e.progress) << e.wall;
    EXPECT_EQ(wall.required_progress, e.required) << e.wall;
  }
}

TEST(CaveLinking, NeighbourPreferringAnotherCellLeavesOnlyAThinnedWall) {
  CaveSystem system;
  system.cells.push_back(cell_at("a", {0, 0}, 1.0f));
  system.cells.push_back(cell_at("b", {0, 1}, 0.0f));
  // From b, the nearest cell below is a2 at distance 0, not a at distance 1.0.
  system.cells.push_back(cell_at("a2", {0, 0}, 0.0f));
  for (const char* id : {"a", "b", "a2"}) system.add_cell_walls(id);
  system.walls[0].progress = 4;  // a's north wall
  // b prefers a2, so no connection is made. a's north wall is thinned to need 1, and its progress
  // of 4 is clamped to 1, yet the wall is not open. b's own wall keeps needing 5.
  system.link_cell("a");
  EXPECT_TRUE(system.connections.empty());
  EXPECT_EQ(wall_named(system, "a-wall-0").required_progress, 1u);
  EXPECT_EQ(wall_named(system, "a-wall-0").progress, 1u);
  EXPECT_EQ(wall_named(system, "b-wall-2").required_progress, 5u);
  // The thinned wall opens with the next strike.
  EXPECT_EQ(system.mine_wall_by_id("a-wall-0", 0.0f, 1, 2.0f), MineWallResult::opened);
}

TEST(CaveLinking, OverlapsExcludeTheReferenceIdAndSortByDistance) {
  CaveSystem system;
  system.cells.push_back(cell_at("r", {0, 0}, 0.0f));
  // Both cells named r are left out because they share the reference's id.
  system.cells.push_back(cell_at("r", {0, 0}, 0.5f));
  system.cells.push_back(cell_at("b", {0, 0}, 1.0f));
  system.cells.push_back(cell_at("c", {0, 0}, -1.0f));
  system.cells.push_back(cell_at("d", {0, 0}, 0.25f));
  system.cells.push_back(cell_at("e", {0, 0}, 2.5f));
  system.cells.push_back(cell_at("f", {0, 1}, 0.0f));
  // Against r's span of 0 to 2.1: d (0.25), b (1.0) and c (-1.0) overlap. e's span starts at 2.5,
  // so it does not, and f is on another tile. Results sort by floor distance, and b and c, tied at
  // 1.0, keep their list order.
  EXPECT_EQ(system.overlapping_cells_at({0, 0}, system.cells[0]), (std::vector<std::string>{"d", "b", "c"}));
  EXPECT_TRUE(system.overlapping_cells_at({0, 2}, system.cells[0]).empty());
}

TEST(CaveChunks, CellsSeenFromTheChunksComeWithTheirParts) {
  CaveSystem system;
  // Facing west, the first entrance has no east wall. Its wall-3 targets (33, 5), the second
  // entrance.
  system.open_mine({32, 5}, CardinalSide::west, "p", 0.0f);
  system.open_mine({33, 5}, CardinalSide::west, "p", 0.0f);
  system.open_mine({-2, 0}, CardinalSide::north, "p", 0.0f);
  // Opening that wall reuses the second entrance, which sits at distance 0, and joins the two. So
  // the system keeps three cells and gains one connection.
  system.mine_wall_by_id("cave-cell-000000-wall-3", 0.0f, 5, 2.0f);
  ASSERT_EQ(system.connections.size(), 1u);

  // An empty chunk list gives the same JSON as the whole system.
  EXPECT_EQ(system.to_json_for_chunks({}, 32).value(), system.to_json());

  // With 32-tile chunks, chunk (0, 0) covers x from 0 to 31. The cell at (32, 5) has its east
  // neighbour (31, 5) there. Every tile around (33, 5) lies in chunk (1, 0).
  const auto view = protocol::decode_text<CaveSystem>(system.to_json_for_chunks({{0, 0}}, 32).text());
  ASSERT_TRUE(view);
  // (32, 5) is seen through its east side; (33, 5) is not.
  ASSERT_EQ(view->cells.size(), 1u);
  EXPECT_EQ(view->cells[0].tile, (GridCoord{32, 5}));
  // The view brings along the seen cell's mine and its three walls. The connection is left out
  // here, while chunk (1, 0), which sees both ends, includes it.
  ASSERT_EQ(view->mines.size(), 1u);
  EXPECT_EQ(view->mines[0].mine_id, "mine-000000");
  EXPECT_EQ(view->walls.size(), 3u);
  EXPECT_TRUE(view->connections.empty());

  const auto wider = protocol::decode_text<CaveSystem>(system.to_json_for_chunks({{1, 0}}, 32).text());
  ASSERT_TRUE(wider);
  EXPECT_EQ(wider->cells.size(), 2u);
  EXPECT_EQ(wider->mines.size(), 2u);
  EXPECT_EQ(wider->connections.size(), 1u);

  // (-2, 0) and its neighbours lie in chunk (-1, 0) and (-1, -1), never (0, 0).
  const auto negative = protocol::decode_text<CaveSystem>(system.to_json_for_chunks({{-1, 0}}, 32).text());
  ASSERT_EQ(negative->cells.size(), 1u);
  EXPECT_EQ(negative->cells[0].tile, (GridCoord{-2, 0}));
  // Floor division: (-1, 0) and all its neighbours but (0, 0) lie in chunks
  // of negative x, so only a floor puts it in (-1, 0).
  CaveSystem edge;
  edge.open_mine({-1, 0}, CardinalSide::north, "p", 0.0f);
  // Chunk (-1, -1) sees the cell through its south neighbour (-1, -1). Chunk (0, -1) holds neither
  // the tile nor any of its neighbours.
  EXPECT_EQ(protocol::decode_text<CaveSystem>(edge.to_json_for_chunks({{-1, 0}}, 32).text())->cells.size(), 1u);
  EXPECT_EQ(protocol::decode_text<CaveSystem>(edge.to_json_for_chunks({{-1, -1}}, 32).text())->cells.size(), 1u);
  EXPECT_EQ(protocol::decode_text<CaveSystem>(edge.to_json_for_chunks({{0, -1}}, 32).text())->cells.size(), 0u);
  // A chunk size of 0 counts as 1: each tile is its own chunk.
  const auto single = protocol::decode_text<CaveSystem>(system.to_json_for_chunks({{-1, 0}}, 0).text());
  ASSERT_EQ(single->cells.size(), 1u);
  EXPECT_EQ(single->cells[0].tile, (GridCoord{-2, 0}));
}

// The hash indexes that link every cell at start-up must find exactly what
// the list scans find, duplicate ids and all.
TEST(CaveLinking, IndexedLinkingMatchesScanning) {
  // A fixed seed makes every round reproducible. Ids are drawn from 31 names and tiles from a 6 ×
  // 6 grid, so duplicate ids and shared tiles are common. Heights run from 0 to 4 in steps of 0.5.
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    CaveSystem system;
    std::uniform_int_distribution<int> coordinate(0, 5);
    std::uniform_int_distribution<int> id_pick(0, 30);
    std::uniform_int_distribution<int> height(0, 8);
    const int count = 10 + round * 2;
    for (int i = 0; i < count; ++i) {
      system.cells.push_back(cell_at(std::string("c").append(std::to_string(id_pick(random))), {coordinate(random), coordinate(random)},
                                     static_cast<float>(height(random)) * 0.5f,
                                     i % 3 == 0 ? CaveCellKind::entrance : CaveCellKind::tunnel));
    }
    // Only every second cell gets walls, so some cells have none, and some progress values are
    // raised to 2 to vary the state.
    for (int i = 0; i < count; i += 2) system.add_cell_walls(system.cells[static_cast<std::size_t>(i)].cell_id);
    for (std::size_t i = 0; i < system.walls.size(); i += 3) system.walls[i].progress = 2;
    // Later walls of the same cell and side are never the ones found.
    const std::size_t wall_count = system.walls.size();
    for (std::size_t i = 0; i < wall_count; i += 4) {
      // The copies keep the id but carry progress 4, so a linker that picked a later duplicate
      // would leave a visible difference.
      CaveWall copy = system.walls[i];
      copy.progress = 4;
      system.walls.push_back(copy);
    }

    CaveSystem scanned = system;
    // The copy is linked one cell at a time through the editor. The original is linked with
    // link_all_cells, and the two results must be equal.
    detail::CaveEditor editor(scanned, nullptr);
    for (const auto& cell : system.cells) editor.link_cell(cell.cell_id);
    system.link_all_cells();
    EXPECT_EQ(system, scanned) << "round " << round;
  }
}

}  // namespace
}  // namespace orvel::world
