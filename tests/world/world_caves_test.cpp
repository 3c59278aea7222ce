// The caves as the world keeps them: the document's text written straight
// from the records, byte for byte what the free value's writer wrote; the
// indexed records answering as list scans do; and the world's two states,
// a held document and records.
#include "world/world_caves.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "protocol/json_writer.hpp"
#include "random_caves.hpp"
#include "test_worlds.hpp"
#include "world/caves_codec.hpp"
#include "world/caves_text.hpp"
#include "world/world.hpp"

namespace orvel::world {
namespace {

using nlohmann::json;
using testing::doc;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();

// The text the server wrote before: the records' free value, written.
std::string value_text(const CaveSystem& system) { return protocol::to_text(protocol::encode_value(system)); }

CaveCell cell(std::string id, GridCoord tile, float floor, float ceiling, std::optional<std::string> by = "player-1") {
  return CaveCell{std::move(id), "mine-000000", tile, floor, ceiling, CaveCellKind::tunnel, CardinalSide::west,
                  std::move(by), 0};
}

CaveWall wall(std::string id, float target_floor, float slope, std::optional<std::string> reason = std::nullopt) {
  return CaveWall{std::move(id), "cave-cell-000000", CardinalSide::east, {-1, 2}, target_floor, CaveWallState::blocked,
                  3, 5, slope, std::move(reason)};
}

TEST(CaveText, TheRecordsWriteTheDocumentByteForByte) {
  // One document spelled out, so that the bytes are held even where both
  // writers would agree on something else.
  CaveSystem small;
  small.mines.push_back({"mine-000000", "cave-cell-000000", {-3, 7}, std::nullopt, u64_max});
  small.cells.push_back(cell("cave-cell-000000", {-3, 7}, 2.1f, 4.2f));
  small.walls.push_back(wall("cave-cell-000000-wall-1", -0.0f, -20.0f, "flooded"));
  small.connections.push_back({"connection-000000", "a", "b", CardinalSide::north, 0.1f});
  EXPECT_EQ(caves_document_text(small).text(),
            R"({"cells":[{"ceiling_height":4.199999809265137,"cell_id":"cave-cell-000000","created_at_tick":0,)"
            R"("created_by":"player-1","floor_height":2.0999999046325684,"front_side":"west","kind":"tunnel",)"
            R"("mine_id":"mine-000000","tile":{"x":-3,"z":7}}],)"
            R"("connections":[{"a_cell_id":"a","b_cell_id":"b","connection_id":"connection-000000",)"
            R"("side_from_a":"north","slope_degrees":0.10000000149011612}],)"
            R"("mines":[{"created_at_tick":18446744073709551615,"created_by":null,"entrance_cell_id":"cave-cell-000000",)"
            R"("entrance_tile":{"x":-3,"z":7},"mine_id":"mine-000000"}],"version":3,)"
            R"("walls":[{"from_cell_id":"cave-cell-000000","planned_slope_degrees":-20.0,"progress":3,)"
            R"("reason_blocked":"flooded","required_progress":5,"side":"east","state":"blocked",)"
            R"("target_floor_height":-0.0,"target_tile":{"x":-1,"z":2},"wall_id":"cave-cell-000000-wall-1"}]})");

  struct Case {
    const char* name;
    CaveSystem system;
  };
  CaveSystem mines;
  mines.mines.push_back({"mine-000000", "cave-cell-000000", {0, 0}, "player-1", 0});
  mines.mines.push_back({"mine-\"1\"", "c\\1", {i32_min, i32_max}, std::nullopt, u64_max});
  CaveSystem floats;
  const float odd[] = {2.1f, -0.0f, 1e-7f, 1e-45f, 3.4028235e38f, 0.3f, 16777217.0f, 123456.789f, -7.85f, 1e21f};
  for (float value : odd) floats.cells.push_back(cell("c", {1, 2}, value, -value, std::nullopt));
  for (float value : odd) floats.walls.push_back(wall("w", value, value));
  for (float value : odd) floats.connections.push_back({"k", "a", "b", CardinalSide::south, value});
  CaveSystem not_finite;
  not_finite.cells.push_back(cell("c", {0, 0}, nan, inf));
  not_finite.walls.push_back(wall("w", -inf, nan, ""));
  not_finite.connections.push_back({"k", "a", "b", CardinalSide::east, inf});
  CaveSystem walls;
  for (int state = 0; state < 4; ++state) {
    CaveWall next = wall("cave-cell-000009-wall-" + std::to_string(state), 1.0f, 0.0f,
                         state == 3 ? std::optional<std::string>("rock\nfall \x01") : std::nullopt);
    next.state = static_cast<CaveWallState>(state);
    next.side = static_cast<CardinalSide>(state);
    next.progress = state == 0 ? 0 : u64_max;
    walls.walls.push_back(next);
  }
  CaveSystem other_version;
  other_version.version = 4294967295u;
  other_version.cells.push_back(cell("cave-cell-1000000", {i32_max, i32_min}, 0.0f, 2.1f, "é/\"\\"));

  const Case cases[] = {
      {"empty", CaveSystem{}},           {"mines with and without a creator", mines},
      {"odd floats", floats},            {"floats that are not finite, written as null", not_finite},
      {"walls in every state", walls},   {"big ids and another version", other_version},
      {"the spelled-out one", small},
  };
  for (const auto& c : cases) EXPECT_EQ(caves_document_text(c.system).text(), value_text(c.system)) << c.name;

  testing::RandomCaves random(20240917);
  for (int round = 0; round < 300; ++round) {
    const CaveSystem system = random.system();
    ASSERT_EQ(caves_document_text(system).text(), value_text(system)) << "round " << round;
  }
}

// The records a set of chunks sees, written straight, against the view built
// as a system of its own and written as its free value.
TEST(CaveText, AChunkViewWritesWhatItsOwnSystemWould) {
  CaveSystem system;
  system.open_mine({32, 5}, CardinalSide::west, "p", 0.0f);
  system.open_mine({33, 5}, CardinalSide::west, std::nullopt, 0.5f);
  system.open_mine({-2, 0}, CardinalSide::north, "p", 0.0f);
  system.open_mine({-40, -40}, CardinalSide::south, "p", 1e-7f);
  system.mine_wall_by_id("cave-cell-000000-wall-3", -20.0f, 5, 2.0f);
  system.mine_wall_by_id("cave-cell-000002-wall-0", 0.0f, 2, 2.0f);
  const ChunkCoordSet sets[] = {{{0, 0}}, {{1, 0}}, {{-1, 0}, {-1, -1}}, {{-2, -2}}, {{9, 9}}, {{0, 0}, {1, 0}, {-1, 0}}};
  for (const std::uint32_t chunk_size : {32u, 0u, 7u}) {
    for (const auto& set : sets) {
      const CaveSelection selection = select_for_chunks(system, set, chunk_size);
      CaveSystem view;
      for (std::size_t i : selection.mines) view.mines.push_back(system.mines[i]);
      for (std::size_t i : selection.cells) view.cells.push_back(system.cells[i]);
      for (std::size_t i : selection.walls) view.walls.push_back(system.walls[i]);
      for (std::size_t i : selection.connections) view.connections.push_back(system.connections[i]);
      EXPECT_EQ(system.to_json_for_chunks(set, chunk_size).text(), value_text(view)) << chunk_size;
    }
  }
  EXPECT_EQ(system.to_json_for_chunks({}, 32).text(), value_text(system));
}

// A plain scan of the lists: the first match in list order.
std::optional<std::size_t> scanned_wall(const CaveSystem& system, std::string_view id, bool minable) {
  for (std::size_t i = 0; i < system.walls.size(); ++i) {
    const CaveWall& w = system.walls[i];
    if (w.wall_id == id && (!minable || w.state == CaveWallState::solid || w.state == CaveWallState::in_progress)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> scanned_wall_at(const CaveSystem& system, GridCoord tile, CardinalSide side) {
  for (std::size_t i = 0; i < system.walls.size(); ++i) {
    const CaveWall& w = system.walls[i];
    if (w.side != side || !(w.state == CaveWallState::solid || w.state == CaveWallState::in_progress)) continue;
    // The wall's owner is the first cell of its id.
    for (const CaveCell& c : system.cells) {
      if (c.cell_id != w.from_cell_id) continue;
      if (c.tile == tile) return i;
      break;
    }
  }
  return std::nullopt;
}

// Random opens and strikes on indexed records and on a plain system that
// scans: the records stay equal, and every indexed answer is the scan's.
// The systems start with duplicate ids, cells sharing tiles and walls
// repeated, so that the first match in list order is what counts.
// Cells with ids drawn from ten, on a 5 x 5 patch at a few heights, walls
// for every other one, some walls repeated; linked in every other round.
CaveSystem crowded_caves(std::mt19937& random, int round) {
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  CaveSystem start;
  for (int i = 0; i < 6 + round; ++i) {
    const auto floor = static_cast<float>(pick(0, 6)) * 0.75f;
    start.cells.push_back(
        cell("cave-cell-00000" + std::to_string(pick(0, 9)), {pick(0, 4), pick(0, 4)}, floor, floor + 2.1f));
  }
  for (std::size_t i = 0; i < start.cells.size(); i += 2) start.add_cell_walls(start.cells[i].cell_id);
  const std::size_t walls = start.walls.size();
  for (std::size_t i = 0; i < walls; i += 3) {
    CaveWall repeated = start.walls[i];
    repeated.progress = 4;
    start.walls.push_back(repeated);
  }
  if (round % 2 == 0) start.link_all_cells();
  return start;
}

TEST(IndexedCaves, AnswersAsTheListScansDo) {
  std::mt19937 random(20240917);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 25; ++round) {
    const CaveSystem start = crowded_caves(random, round);
    IndexedCaves indexed(start);
    CaveSystem plain = start;
    for (int step = 0; step < 30; ++step) {
      const GridCoord tile{pick(-1, 5), pick(-1, 5)};
      const auto side = static_cast<CardinalSide>(pick(0, 3));
      const auto amount = static_cast<std::uint64_t>(pick(0, 6));
      const float slope = pick(0, 1) == 0 ? 0.0f : -20.0f;
      const std::string id = cave_wall_id("cave-cell-00000" + std::to_string(pick(0, 12)), side);
      switch (pick(0, 2)) {
        case 0: {
          const auto floor = static_cast<float>(pick(0, 8)) * 0.5f;
          indexed.open_mine(tile, side, "p", floor);
          plain.open_mine(tile, side, "p", floor);
          break;
        }
        case 1: {
          const auto wall_position = indexed.minable_wall(id);
          ASSERT_EQ(wall_position, scanned_wall(plain, id, true)) << id;
          const MineWallResult expected = plain.mine_wall_by_id(id, slope, amount, 2.0f);
          if (wall_position) {
            EXPECT_EQ(indexed.strike_result(*wall_position, amount), expected);
            EXPECT_EQ(indexed.mine_wall(*wall_position, slope, amount, 2.0f), expected);
          } else {
            EXPECT_EQ(expected, MineWallResult::no_minable_wall);
          }
          break;
        }
        default: {
          const auto wall_position = indexed.minable_wall_at(tile, side);
          ASSERT_EQ(wall_position, scanned_wall_at(plain, tile, side));
          const MineWallResult expected = plain.mine_wall_at(tile, side, slope, amount, 2.0f);
          if (wall_position) {
            EXPECT_EQ(indexed.strike_result(*wall_position, amount), expected);
            EXPECT_EQ(indexed.mine_wall(*wall_position, slope, amount, 2.0f), expected);
          } else {
            EXPECT_EQ(expected, MineWallResult::no_minable_wall);
          }
        }
      }
      ASSERT_EQ(indexed.system(), plain) << "round " << round << ", step " << step;
    }

    for (int x = -1; x <= 6; ++x) {
      for (int z = -1; z <= 6; ++z) {
        const GridCoord at{x, z};
        EXPECT_EQ(indexed.cell_exists_at(at), plain.cell_exists_at(at));
        for (float floor : {0.0f, 0.75f, 2.0f, 3.5f}) {
          EXPECT_EQ(indexed.can_open_mine_at(at, floor), plain.can_open_mine_at(at, floor));
        }
        for (int s = 0; s < 4; ++s) {
          const auto side = static_cast<CardinalSide>(s);
          EXPECT_EQ(indexed.minable_wall_at(at, side), scanned_wall_at(plain, at, side));
          EXPECT_EQ(indexed.wall_minable_at(at, side), plain.wall_minable_at(at, side));
        }
      }
    }
    for (int n = 0; n <= 40; ++n) {
      const std::string cell_id = n < 10 ? "cave-cell-00000" + std::to_string(n) : cave_id("cave-cell", std::size_t(n));
      EXPECT_EQ(indexed.cell_by_id(cell_id) == nullptr, plain.cell_by_id(cell_id) == nullptr) << cell_id;
      if (const CaveCell* found = indexed.cell_by_id(cell_id)) {
        EXPECT_EQ(found - indexed.system().cells.data(), plain.cell_by_id(cell_id) - plain.cells.data()) << cell_id;
      }
      for (int s = 0; s < 4; ++s) {
        const std::string id = cave_wall_id(cell_id, static_cast<CardinalSide>(s));
        EXPECT_EQ(indexed.minable_wall(id), scanned_wall(plain, id, true)) << id;
        EXPECT_EQ(indexed.wall_is_minable(id), plain.wall_is_minable(id)) << id;
        EXPECT_EQ(indexed.wall_target_tile(id), plain.wall_target_tile(id)) << id;
      }
    }
  }
}

// The world's records write only the texts of the records a change appends
// or changes and join the rest: after any opening or strike the text is the
// whole document's, byte for byte, and a text handed out before is as it was.
TEST(CaveRecords, TheTextFollowsEveryChange) {
  std::mt19937 random(17);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 20; ++round) {
    CaveRecords records(crowded_caves(random, round));
    ASSERT_EQ(records.text().text(), value_text(records.system()));
    for (int step = 0; step < 40; ++step) {
      // A text still held elsewhere (a message, a store write) is never
      // written over; one held by the records alone may be.
      std::optional<protocol::JsonText> held;
      if (step % 2 == 0) held = records.text();
      const std::string held_text = held ? held->text() : "";
      const GridCoord tile{pick(-1, 5), pick(-1, 5)};
      const auto side = static_cast<CardinalSide>(pick(0, 3));
      if (pick(0, 3) == 0) {
        records.open_mine(tile, side, pick(0, 1) == 0 ? std::optional<std::string>("p") : std::nullopt,
                          static_cast<float>(pick(0, 8)) * 0.5f);
      } else if (const auto wall = records.caves().minable_wall_at(tile, side)) {
        records.mine_wall(*wall, pick(0, 1) == 0 ? 0.0f : -20.0f, static_cast<std::uint64_t>(pick(1, 5)), 2.0f);
      }
      ASSERT_EQ(records.text().text(), value_text(records.system())) << "round " << round << ", step " << step;
      if (held) {
        ASSERT_EQ(held->text(), held_text) << "round " << round << ", step " << step;
      }
    }
  }
}

CaveSystem one_mine() {
  CaveSystem system;
  system.open_mine({10, 20}, CardinalSide::north, "p", 5.0f);
  return system;
}

TEST(WorldCaves, AHeldDocumentAndRecordsAnswerAlike) {
  const WorldCaves none;
  EXPECT_EQ(none.text().text(), "null");
  EXPECT_EQ(none.unwritable(), "invalid type: null, expected a cave document (a map)");

  // A held document is given back exactly as it is, whatever its version.
  const json legacy = doc(R"({"entrances":[{"tile":[10,20],"front_side":0}],"extra":"kept"})");
  World world = testing::empty_default_world();
  world.caves = WorldCaves(legacy);
  EXPECT_EQ(world.caves.text().text(), protocol::to_text(legacy));
  EXPECT_EQ(world.caves.document(), legacy);
  EXPECT_FALSE(world.caves.unwritable());
  EXPECT_EQ(WorldCaves(doc(R"({"version":4,"cells":[]})")).unwritable(),
            "a document whose version is integer `4` is read as the legacy layout, which has no field `cells`");
  EXPECT_TRUE(CavesView(world)->cell_exists_at({10, 20}));
  EXPECT_FALSE(CavesView(world)->cell_exists_at({10, 21}));
  EXPECT_EQ(world.caves.records(), nullptr);

  // A change reads it first, as every reading of it would.
  const CaveSystem read = CaveSystem::from_json(legacy, world.tile_size);
  CaveRecords& records = caves_for_change(world);
  EXPECT_EQ(records.system(), read);
  EXPECT_EQ(world.caves.records(), &records);
  EXPECT_EQ(world.caves.text().text(), value_text(read));
  EXPECT_FALSE(world.caves.unwritable());

  // Records and the document they write are the same caves.
  EXPECT_EQ(WorldCaves(one_mine()), WorldCaves(one_mine().to_json()));
  EXPECT_EQ(WorldCaves(one_mine().to_json()), WorldCaves(one_mine()));
  EXPECT_NE(WorldCaves(one_mine()), WorldCaves(CaveSystem{}));
  EXPECT_NE(WorldCaves(one_mine()), WorldCaves(json::object()));
  EXPECT_EQ(WorldCaves(one_mine()).document(), one_mine().to_json());

  CaveSystem endless = one_mine();
  endless.cells[0].floor_height = inf;
  EXPECT_EQ(WorldCaves(endless).unwritable(), "cells[0].floor_height is not a finite number");
}

// The place the store is told of is the first float that is not finite, in
// the order of the lists and their records, as the codec finds it in the
// whole system; a change that mends a wall mends it.
TEST(CaveRecords, TheUnwritablePlaceIsTheFirstFloatThatIsNotFinite) {
  const auto expected = [](const CaveSystem& system) -> std::optional<std::string> {
    if (auto place = protocol::find_non_finite(system)) return *place + " is not a finite number";
    return std::nullopt;
  };
  struct Case {
    const char* name;
    void (*spoil)(CaveSystem&);
  };
  const Case cases[] = {
      {"none", [](CaveSystem&) {}},
      {"a cell's ceiling", [](CaveSystem& s) { s.cells[0].ceiling_height = nan; }},
      {"a wall's target and a later cell", [](CaveSystem& s) {
         s.walls[2].target_floor_height = inf;
         s.cells[1].floor_height = -inf;
       }},
      {"two walls", [](CaveSystem& s) {
         s.walls[3].planned_slope_degrees = nan;
         s.walls[1].target_floor_height = nan;
       }},
      {"a connection", [](CaveSystem& s) { s.connections[0].slope_degrees = inf; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaveSystem system = one_mine();
    system.open_mine({11, 20}, CardinalSide::north, "p", 5.0f);
    ASSERT_FALSE(system.connections.empty());
    c.spoil(system);
    CaveRecords records(system);
    EXPECT_EQ(records.unwritable(), expected(records.system()));
    // A strike aims every wall it changes anew from its cell's floor.
    const std::size_t walls = records.system().walls.size();
    for (std::size_t wall = 0; wall < walls; ++wall) {
      records.mine_wall(wall, 0.0f, 1, 2.0f);
      EXPECT_EQ(records.unwritable(), expected(records.system())) << wall;
    }
  }
}

TEST(WorldCaves, ASnapshotKeepsTheRecordsItWasTakenFrom) {
  CaveRecords records(one_mine());
  const CavesSnapshot before = records.snapshot();
  const std::string before_text = before.text.text();
  const std::size_t wall = *records.caves().minable_wall("cave-cell-000000-wall-0");

  EXPECT_EQ(records.mine_wall(wall, 0.0f, 5, 2.0f), MineWallResult::opened);
  EXPECT_EQ(records.system().cells.size(), 2u);
  EXPECT_EQ(records.text().text(), value_text(records.system()));
  EXPECT_EQ(before.records->cells.size(), 1u);
  EXPECT_EQ(*before.records, one_mine());
  EXPECT_EQ(before.text.text(), before_text);
  EXPECT_FALSE(records.text().same_text(before.text));

  // A copied world shares its records until one of the two changes.
  World world = testing::empty_default_world();
  world.caves = WorldCaves(one_mine());
  const World copy = world;
  caves_for_change(world).open_mine({40, 40}, CardinalSide::south, "q", 0.0f);
  EXPECT_EQ(world.caves.records()->system().mines.size(), 2u);
  EXPECT_EQ(copy.caves.records()->system(), one_mine());
  EXPECT_NE(world, copy);

  // A refused opening changes nothing, not even the text.
  const protocol::JsonText text = world.caves.text();
  caves_for_change(world).open_mine({40, 40}, CardinalSide::south, "q", 0.0f);
  EXPECT_TRUE(world.caves.text().same_text(text));
}

TEST(WorldCaves, StartUpReadsAnyVersionIntoRecordsAndLinksRecordsAgain) {
  World world = testing::empty_default_world();
  world.caves = WorldCaves(doc(R"({"entrances":[{"tile":[10,20],"front_side":0,"extensions":1}]})"));
  load_world_caves(world, [](std::int32_t, std::int32_t) { return 10.0f; });
  ASSERT_NE(world.caves.records(), nullptr);
  const CaveSystem linked = world.caves.records()->system();
  EXPECT_EQ(linked.connections.size(), 1u);
  load_world_caves(world, [](std::int32_t, std::int32_t) { return 99.0f; });
  EXPECT_EQ(world.caves.records()->system(), linked);
  EXPECT_EQ(world.caves.text().text(), value_text(linked));
}

}  // namespace
}  // namespace orvel::world
