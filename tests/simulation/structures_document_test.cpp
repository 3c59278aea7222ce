// The structures document: tile matching, counters, the accessors and their
// repairs, the progress keys, the protection of started work, the support
// rule, structure part targets and the tile tests for building and planning.
#include "simulation/structures/document.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../world/test_worlds.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::simulation {
namespace {

using nlohmann::json;
using world::testing::doc;

// Table-driven tests of the structures document API: each case pairs an input (a structure id, a
// JSON entry, a whole document or a tile) with its expected result, and each loop streams the
// input into the failure message so a broken case names itself. kMin and kMax are the int32 ends,
// so cases can check both ends of the coordinate range and the values just past them. Documents
// come from JSON text through doc. The tile tests use building_world for terrain, and
// can_plan_surface_scaffold reads that terrain together with world.structures.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Wraps a structure id and part id in a StructurePart target in world "w", the only target kind
// the part parsers accept.
protocol::TargetRef part_target(std::string structure_id, std::string part_id) {
  return protocol::TargetRef{protocol::TargetRef::StructurePart{"w", std::move(structure_id), std::move(part_id)}};
}

// Taken together, the cases define the wall form: the prefix "wall_scaffold" and exactly two
// decimal int32 fields. A leading "+" and leading zeros are allowed, and "-0" reads as 0. Nullopt
// comes from values one past int32 (2147483648, -2147483649), extra or missing fields, empty or
// sign-only fields, whitespace, hex, a changed letter case in the prefix or side, and part ids
// that are not one of the four sides.
TEST(StructurePartTargets, ParseWallSides) {
  struct Case {
    std::string structure_id;
    std::string part_id;
    std::optional<WallPartRef> expected;
  };
  const std::vector<Case> cases{
      {"wall_scaffold:12:-3", "north", WallPartRef{12, -3, "north"}},
      {"wall_scaffold:+5:007", "north", WallPartRef{5, 7, "north"}},
      {"wall_scaffold:0000000000000000000000005:-0", "west", WallPartRef{5, 0, "west"}},
      {"wall_scaffold:-2147483648:2147483647", "east", WallPartRef{kMin, kMax, "east"}},
      {"wall_scaffold:2147483648:0", "south", std::nullopt},
      {"wall_scaffold:0:-2147483649", "south", std::nullopt},
      {"wall_scaffold:99999999999999999999:0", "south", std::nullopt},
      {"wall_scaffold:5:7:0", "north", std::nullopt},
      {"wall_scaffold:5", "north", std::nullopt},
      {"wall_scaffold:5:7", "North", std::nullopt},
      {"wall_scaffold:5:7", "up", std::nullopt},
      {"wall_scaffold:5:7", "target", std::nullopt},
      {"wall_scaffold::7", "north", std::nullopt},
      {"wall_scaffold:-:7", "north", std::nullopt},
      {"wall_scaffold:+-5:7", "north", std::nullopt},
      {"wall_scaffold: 5:7", "north", std::nullopt},
      {"wall_scaffold:5:7 ", "north", std::nullopt},
      {"wall_scaffold:0x5:7", "north", std::nullopt},
      {"Wall_scaffold:5:7", "north", std::nullopt},
      {"surface_scaffold:floor:5:7", "north", std::nullopt},
      {"", "north", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_wall_part_target(part_target(c.structure_id, c.part_id)), c.expected) << c.structure_id;
    // No wall-shaped id may also parse as a surface target, so the two forms never overlap.
    EXPECT_EQ(parse_surface_part_target(part_target(c.structure_id, c.part_id)), std::nullopt) << c.structure_id;
  }
}

// The kind sits between the prefix and the coordinates. Only lower-case "floor" and "ceiling"
// pass, and the part id must be exactly "target", so "roof", "Floor", "Target" and a side name all
// give nullopt.
TEST(StructurePartTargets, ParseSurfaces) {
  struct Case {
    std::string structure_id;
    std::string part_id;
    std::optional<SurfacePartRef> expected;
  };
  const std::vector<Case> cases{
      {"surface_scaffold:ceiling:1:2", "target", SurfacePartRef{1, 2, "ceiling"}},
      {"surface_scaffold:floor:-2147483648:+0", "target", SurfacePartRef{kMin, 0, "floor"}},
      {"surface_scaffold:roof:1:2", "target", std::nullopt},
      {"surface_scaffold:Floor:1:2", "target", std::nullopt},
      {"surface_scaffold:floor:1:2", "north", std::nullopt},
      {"surface_scaffold:floor:1:2", "Target", std::nullopt},
      {"surface_scaffold:floor:1:2:3", "target", std::nullopt},
      {"surface_scaffold:floor:1", "target", std::nullopt},
      {"surface_scaffold:floor:1:2147483648", "target", std::nullopt},
      {"wall_scaffold:1:2", "target", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_surface_part_target(part_target(c.structure_id, c.part_id)), c.expected) << c.structure_id;
    // The reverse check: no surface-shaped id parses as a wall target.
    EXPECT_EQ(parse_wall_part_target(part_target(c.structure_id, c.part_id)), std::nullopt) << c.structure_id;
  }
}

// Scaffold entities extend a wall's id and name surfaces of any kind; the
// part targets above take neither.
TEST(StructurePartTargets, ScaffoldIdsOfEntities) {
  using Kind = ScaffoldId::Kind;
  // parse_scaffold_id is looser than the part parsers. A wall id may carry one extra field, even
  // an empty one, which only sets the last flag to true. A surface id takes any kind string,
  // including "roof" and an empty one. Coordinates must still be integers, so "a" fails.
  struct Case {
    std::string id;
    std::optional<ScaffoldId> expected;
  };
  const std::vector<Case> cases{
      {"wall_scaffold:12:-3", ScaffoldId{Kind::wall, 12, -3, "", false}},
      {"wall_scaffold:12:-3:north", ScaffoldId{Kind::wall, 12, -3, "", true}},
      {"wall_scaffold:12:-3::", ScaffoldId{Kind::wall, 12, -3, "", true}},
      {"surface_scaffold:roof:1:2", ScaffoldId{Kind::surface, 1, 2, "roof", false}},
      {"surface_scaffold::1:2", ScaffoldId{Kind::surface, 1, 2, "", false}},
      {"surface_scaffold:floor:1:2:3", std::nullopt},
      {"wall_scaffold:5", std::nullopt},
      {"wall_scaffold:a:4:north", std::nullopt},
      {"Wall_scaffold:5:7", std::nullopt},
      {"door:40:4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_scaffold_id(c.id), c.expected) << c.id;
}

// A target that is not a StructurePart parses as nothing, even an Entity whose id has the wall
// scaffold form.
TEST(StructurePartTargets, OtherTargetKindsAndTheIdsTheServerWrites) {
  const protocol::TargetRef tile{protocol::TargetRef::Tile{"w", {0, 0}, {1, 2}}};
  EXPECT_EQ(parse_wall_part_target(tile), std::nullopt);
  EXPECT_EQ(parse_surface_part_target(tile), std::nullopt);
  const protocol::TargetRef entity{protocol::TargetRef::Entity{"w", "wall_scaffold:1:2"}};
  EXPECT_EQ(parse_wall_part_target(entity), std::nullopt);

  EXPECT_EQ(wall_structure_id(12, -3), "wall_scaffold:12:-3");
  EXPECT_EQ(surface_structure_id("floor", 12, -3), "surface_scaffold:floor:12:-3");
  // Round trip: ids written by wall_structure_id and surface_structure_id at both int32 extremes
  // and with a negative coordinate parse back to the same numbers, so writer and parser agree on
  // sign and digit format.
  for (const auto& [x, z] : std::vector<std::pair<std::int32_t, std::int32_t>>{{kMin, kMax}, {0, -1}, {kMax, kMin}}) {
    EXPECT_EQ(parse_wall_part_target(part_target(wall_structure_id(x, z), "south")), (WallPartRef{x, z, "south"}));
    EXPECT_EQ(parse_surface_part_target(part_target(surface_structure_id("ceiling", x, z), std::string(kSurfacePartId))),
              (SurfacePartRef{x, z, "ceiling"}));
  }
}

// entry_tile needs an object whose "tile" is an array whose first two elements are int32 integers.
// Extra elements are ignored, so [1,2,99] reads as (1, 2). Floats (even whole ones such as 1.0 or
// 2e0), strings, booleans, objects, null and a one-element array all fail.
TEST(ReadingConventions, TileMatch) {
  struct Case {
    const char* entry;
    std::optional<protocol::GridCoord> tile;
    std::optional<std::string> key;  // scaffold_tile_key accepts any 64-bit integers
  };
  // Tile and key differ outside int32: 2147483648 and the int64 minimum still get a key but no
  // tile, while the uint64 maximum gets neither.
  const std::vector<Case> cases{
      {R"({"tile":[1,2]})", protocol::GridCoord{1, 2}, "1:2"},
      {R"({"tile":[1,2,99]})", protocol::GridCoord{1, 2}, "1:2"},
      {R"({"tile":[12,-3],"kind":"floor"})", protocol::GridCoord{12, -3}, "12:-3"},
      {R"({"tile":[-2147483648,2147483647]})", protocol::GridCoord{kMin, kMax}, "-2147483648:2147483647"},
      {R"({"tile":[2147483648,0]})", std::nullopt, "2147483648:0"},
      {R"({"tile":[-9223372036854775808,0]})", std::nullopt, "-9223372036854775808:0"},
      {R"({"tile":[18446744073709551615,0]})", std::nullopt, std::nullopt},
      {R"({"tile":[1.0,2]})", std::nullopt, std::nullopt},
      {R"({"tile":[1,2e0]})", std::nullopt, std::nullopt},
      {R"({"tile":[1]})", std::nullopt, std::nullopt},
      {R"({"tile":["1","2"]})", std::nullopt, std::nullopt},
      {R"({"tile":[true,2]})", std::nullopt, std::nullopt},
      {R"({"tile":{"x":1,"z":2}})", std::nullopt, std::nullopt},
      {R"({"tile":null})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"([1,2])", std::nullopt, std::nullopt},
      {R"("tile")", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const json entry = doc(c.entry);
    EXPECT_EQ(entry_tile(entry), c.tile) << c.entry;
    EXPECT_EQ(scaffold_tile_key(entry), c.key) << c.entry;
    if (c.tile) {
      EXPECT_TRUE(entry_on_tile(entry, c.tile->x, c.tile->z)) << c.entry;
      // The negative probe swaps the coordinates and bumps x, using 0 when x is kMax so the sum
      // cannot overflow; for tile (1, 2) it asks about (2, 2).
      EXPECT_FALSE(entry_on_tile(entry, c.tile->z, c.tile->x == kMax ? 0 : c.tile->x + 1)) << c.entry;
    }
  }
}

// counter_value reads only non-negative integers, across the whole uint64 range. Negatives, 3.0,
// strings, null, a non-object state and a counter nested in an array give nullopt. The started
// flag is true only for progress above zero. In these cases, with no readable requirement, a
// progress of 1 already counts as fully built, and a requirement of 0 counts as built with no
// progress at all.
TEST(ReadingConventions, CountersStartedAndFullyBuilt) {
  struct Case {
    const char* state;
    std::optional<std::uint64_t> progress;
    std::optional<std::uint64_t> required;
    bool started;
    bool fully_built;
  };
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases{
      {R"({"design_id":"x","build_progress":0,"build_required":10})", 0, 10, false, false},
      {R"({"build_progress":3,"build_required":10})", 3, 10, true, false},
      {R"({"build_progress":10,"build_required":10})", 10, 10, true, true},
      {R"({"build_progress":1})", 1, std::nullopt, true, true},
      {R"({"build_progress":3.0,"build_required":2})", std::nullopt, 2, false, false},
      {R"({"build_progress":-1,"build_required":-1})", std::nullopt, std::nullopt, false, false},
      {R"({"build_progress":"5","build_required":null})", std::nullopt, std::nullopt, false, false},
      {R"({"build_progress":18446744073709551615,"build_required":1e3})", kU64Max, std::nullopt, true, true},
      {R"({"build_required":0})", std::nullopt, 0, false, true},
      {R"({})", std::nullopt, std::nullopt, false, false},
      {R"(null)", std::nullopt, std::nullopt, false, false},
      {R"([{"build_progress":4}])", std::nullopt, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const json state = doc(c.state);
    EXPECT_EQ(counter_value(state, "build_progress"), c.progress) << c.state;
    EXPECT_EQ(counter_value(state, "build_required"), c.required) << c.state;
    EXPECT_EQ(has_build_progress(state), c.started) << c.state;
    EXPECT_EQ(is_fully_built(state), c.fully_built) << c.state;
    // The building rules' default for a missing requirement is 10.
    EXPECT_EQ(build_required_or(state, 10), c.required.value_or(10)) << c.state;
  }
  // Counters the server writes itself are signed integers.
  const json written{{"build_progress", 2}, {"build_required", 2}};
  // Values built in C++ from int literals are stored as signed integers, while text parsing yields
  // unsigned ones for non-negative numbers, so both storage forms of a counter must read.
  EXPECT_TRUE(is_fully_built(written));
  // A designed state starts at zero progress with a requirement of 10; the keys print sorted, as
  // the json object stores them.
  EXPECT_EQ(protocol::to_text(designed_part_state("log_floor")),
            R"({"build_progress":0,"build_required":10,"design_id":"log_floor"})");
  // tile_value keeps the full int32 range, minimum included.
  EXPECT_EQ(protocol::to_text(tile_value(kMin, -3)), "[-2147483648,-3]");
}

// A document that is not an object becomes an object holding both empty lists. An object document
// gets only the accessor's own list repaired, and only when that list is missing or not an array.
// In the third case, surface_scaffolds_mut leaves the string "scaffolds" untouched, and
// scaffolds_mut leaves the surface object {} alone in the last case.
TEST(ListAccessors, RepairTheDocumentTheyAreGiven) {
  struct Case {
    const char* before;
    const char* scaffolds_after;
    const char* surfaces_after;
  };
  const std::vector<Case> cases{
      {"null", R"({"scaffolds":[],"surface_scaffolds":[]})", R"({"scaffolds":[],"surface_scaffolds":[]})"},
      {"[1,2]", R"({"scaffolds":[],"surface_scaffolds":[]})", R"({"scaffolds":[],"surface_scaffolds":[]})"},
      {R"({"scaffolds":"x","other":1})", R"({"other":1,"scaffolds":[]})", R"({"other":1,"scaffolds":"x","surface_scaffolds":[]})"},
      {R"({})", R"({"scaffolds":[]})", R"({"surface_scaffolds":[]})"},
      {R"({"scaffolds":[{"a":1}],"surface_scaffolds":{}})", R"({"scaffolds":[{"a":1}],"surface_scaffolds":{}})",
       R"({"scaffolds":[{"a":1}],"surface_scaffolds":[]})"},
  };
  for (const Case& c : cases) {
    json walls = doc(c.before);
    json& list = scaffolds_mut(walls);
    // Pushing and then erasing through the returned reference shows it aliases the list inside
    // walls, not a copy, and the erase restores the repaired shape for the text comparison.
    list.push_back(7);
    EXPECT_EQ(walls.at("scaffolds").back(), 7) << c.before;
    list.erase(list.end() - 1);
    EXPECT_EQ(protocol::to_text(walls), c.scaffolds_after) << c.before;

    json surfaces = doc(c.before);
    surface_scaffolds_mut(surfaces);
    EXPECT_EQ(protocol::to_text(surfaces), c.surfaces_after) << c.before;
  }
}

// Index 0 is a string and index 1 has a float tile, so neither matches any tile. Indexes 2 and 3
// share tile (1, 2) and are told apart by "n". Index 4 has a non-object wall_states and index 5
// has none. StartedSides reads its expected flags by these indexes.
const char* const kWalls = R"({"scaffolds":[
  "junk", {"tile":[1.0,2]}, {"tile":[1,2],"wall_states":{"north":{"build_progress":3},"east":null},"n":1},
  {"tile":[1,2],"wall_states":{"south":{"build_progress":5}},"n":2},
  {"tile":[4,4],"wall_states":"none"},
  {"tile":[5,5]}
]})";

TEST(WallAccessors, FindTheFirstScaffoldOnATileAndItsSides) {
  json document = doc(kWalls);
  // Index 2, not 3: the first entry on the tile wins, and the malformed entries before it are
  // skipped.
  EXPECT_EQ(find_wall_scaffold(document, 1, 2), 2u);
  EXPECT_EQ(find_wall_scaffold(document, 2, 1), std::nullopt);
  // The list must be an array; a lone object under "scaffolds" is not searched.
  EXPECT_EQ(find_wall_scaffold(doc(R"({"scaffolds":{"tile":[1,2]}})"), 1, 2), std::nullopt);
  EXPECT_EQ(find_wall_scaffold(doc("[]"), 1, 2), std::nullopt);

  json* entry = wall_scaffold_mut(document, 1, 2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->at("n"), 1);
  EXPECT_EQ(wall_scaffold_mut(document, 9, 9), nullptr);

  ASSERT_NE(wall_state(*entry, "north"), nullptr);
  EXPECT_EQ(*wall_state(*entry, "north"), doc(R"({"build_progress":3})"));
  // A side whose value is null is present (designed).
  ASSERT_NE(wall_state(*entry, "east"), nullptr);
  EXPECT_TRUE(wall_state(*entry, "east")->is_null());
  EXPECT_EQ(wall_state(*entry, "west"), nullptr);
  EXPECT_EQ(wall_state(doc(R"({"wall_states":"none"})"), "north"), nullptr);
  EXPECT_EQ(wall_state(doc("7"), "north"), nullptr);

  // The mutable pointer refers into document itself, so the write is visible through the original
  // path.
  json* north = wall_state_mut(*entry, "north");
  ASSERT_NE(north, nullptr);
  (*north)["build_progress"] = 4;
  EXPECT_EQ(document.at("scaffolds").at(2).at("wall_states").at("north").at("build_progress"), 4);
}

// For every case, wall_state_mut repairs a missing or non-object wall_states to {} and turns a
// non-object entry into an object holding it. It still never creates the asked-for side, so it
// returns null. A side added through wall_states_mut is found by wall_state afterwards.
TEST(WallAccessors, WallStatesAreRepairedButNoSideIsAdded) {
  struct Case {
    const char* entry;
    const char* after;
  };
  const std::vector<Case> cases{
      {R"({"tile":[4,4],"wall_states":"none"})", R"({"tile":[4,4],"wall_states":{}})"},
      {R"({"tile":[5,5]})", R"({"tile":[5,5],"wall_states":{}})"},
      {R"({"wall_states":{"north":1}})", R"({"wall_states":{"north":1}})"},
      {R"("junk")", R"({"wall_states":{}})"},
  };
  for (const Case& c : cases) {
    json entry = doc(c.entry);
    EXPECT_EQ(wall_state_mut(entry, "south"), nullptr) << c.entry;
    EXPECT_EQ(protocol::to_text(entry), c.after) << c.entry;
    json again = doc(c.entry);
    wall_states_mut(again)["south"] = designed_part_state("solid_log_wall");
    ASSERT_NE(wall_state(again, "south"), nullptr) << c.entry;
  }
}

TEST(WallAccessors, StartedSides) {
  const json document = doc(kWalls);
  // Only indexes 2 and 3 hold a side with progress above zero; index 2 also has a null side that
  // does not count.
  const std::vector<bool> started{false, false, true, true, false, false};
  for (std::size_t i = 0; i < started.size(); ++i) {
    EXPECT_EQ(scaffold_has_started_wall(document, i), started[i]) << i;
  }
  // Indexes past the end, up to the size_t maximum, read as false rather than failing.
  EXPECT_FALSE(scaffold_has_started_wall(document, started.size()));
  EXPECT_FALSE(scaffold_has_started_wall(document, std::numeric_limits<std::size_t>::max()));
  // Zero progress and a float progress (2.0) both count as not started.
  EXPECT_FALSE(any_wall_side_started(doc(R"({"wall_states":{"north":{"build_progress":0},"east":{"build_progress":2.0}}})")));
}

// Tile (3, 3) holds a ceiling and then two floors, the first with an empty, merely planned state.
// Index 4 has a non-string kind and index 5 the unknown kind "roof".
const char* const kSurfaces = R"({"surface_scaffolds":[
  {"tile":[3,3],"kind":"ceiling","structure_state":{"build_progress":2}},
  {"tile":[3,3],"kind":"floor","structure_state":{}},
  {"tile":[3,3],"kind":"floor","structure_state":{"x":1}},
  {"tile":[6,6],"kind":"floor","structure_state":{"build_progress":1,"build_required":10}},
  {"tile":[7,7],"kind":7},
  {"tile":[8,8],"kind":"roof"}
]})";

TEST(SurfaceAccessors, FindByTileAndKind) {
  json document = doc(kSurfaces);
  // The first matching floor is index 1, even though its state is only planned.
  EXPECT_EQ(find_surface_scaffold(document, 3, 3, "floor"), 1u);
  EXPECT_EQ(find_surface_scaffold(document, 3, 3, "ceiling"), 0u);
  // A non-string kind matches no kind name.
  EXPECT_EQ(find_surface_scaffold(document, 7, 7, "floor"), std::nullopt);
  EXPECT_EQ(find_surface_scaffold(document, 8, 8, "roof"), 5u);
  ASSERT_NE(surface_scaffold_mut(document, 6, 6, "floor"), nullptr);
  EXPECT_EQ(surface_scaffold_mut(document, 6, 6, "ceiling"), nullptr);

  // Planned ({}) is not designed; any member makes it designed, not started.
  const auto& entries = document.at("surface_scaffolds");
  EXPECT_EQ(structure_state_of(entries.at(1)), nullptr);
  ASSERT_NE(structure_state_of(entries.at(2)), nullptr);
  EXPECT_FALSE(has_build_progress(*structure_state_of(entries.at(2))));
  // An entry with no structure_state has no state either.
  EXPECT_EQ(structure_state_of(entries.at(4)), nullptr);

  // Only indexes 0 and 3 have progress above zero; index 6 is one past the end.
  const std::vector<bool> started{true, false, false, true, false, false};
  for (std::size_t i = 0; i < started.size(); ++i) EXPECT_EQ(surface_scaffold_started(document, i), started[i]) << i;
  EXPECT_FALSE(surface_scaffold_started(document, 6));

  EXPECT_TRUE(has_surface_scaffold_at(document, 3, 3));
  EXPECT_TRUE(has_surface_scaffold_at(document, 6, 6));
  // Tile (7, 7) fails because its only entry has a non-string kind.
  EXPECT_FALSE(has_surface_scaffold_at(document, 7, 7));
  EXPECT_FALSE(has_surface_scaffold_at(document, 8, 8));  // "roof" is neither kind
}

// Keys are "x:z:side" for wall sides and "x:z:kind" for surfaces, each mapped to its progress. An
// entry whose tile has a float is skipped, but a tile outside int32 still gets a key, as
// scaffold_tile_key allows. A null side, negative progress or a surface with no state maps to 0. A
// wall_states array adds nothing.
TEST(ProgressKeys, OneEntryPerSideOrSurfaceTheLaterEntryWinning) {
  const json document = doc(R"({
    "scaffolds":[
      {"tile":[12,-3],"wall_states":{"north":{"build_progress":4},"east":null,"south":{"build_progress":-2}}},
      {"tile":[1.5,0],"wall_states":{"north":{"build_progress":9}}},
      {"tile":[2147483648,0],"wall_states":{"west":{"build_progress":1}}},
      {"tile":[12,-3],"wall_states":{"north":{"build_progress":1}}},
      {"tile":[7,7],"wall_states":[]}
    ],
    "surface_scaffolds":[
      {"tile":[12,-3],"kind":"floor","structure_state":{"build_progress":6}},
      {"tile":[12,-3],"kind":5,"structure_state":{"build_progress":2}},
      {"tile":[0,0],"kind":"ceiling"},
      {"kind":"floor","structure_state":{"build_progress":3}}
    ]})");
  // "12:-3:north" is 1 from the fourth entry, not 4 from the first, because a repeated key keeps
  // the later value.
  const std::map<std::string, std::uint64_t> walls{
      {"12:-3:north", 1}, {"12:-3:east", 0}, {"12:-3:south", 0}, {"2147483648:0:west", 1}};
  // The non-string kind 5 leaves the kind empty in "12:-3:", and the surface without a tile is
  // left out.
  const std::map<std::string, std::uint64_t> surfaces{{"12:-3:floor", 6}, {"12:-3:", 2}, {"0:0:ceiling", 0}};
  EXPECT_EQ(wall_progress_by_key(document), walls);
  EXPECT_EQ(surface_progress_by_key(document), surfaces);
  EXPECT_TRUE(wall_progress_by_key(doc("null")).empty());
  EXPECT_TRUE(surface_progress_by_key(doc(R"({"surface_scaffolds":{}})")).empty());
}

// started_structures_removed(current, next) is true when some wall side or surface with progress
// above zero in current has no counterpart in next on the same tile and side or kind whose
// readable progress is at least as high. Parts with zero progress or only planned may vanish, and
// design ids and requirements may change freely.
TEST(StartedStructuresRemoved, KeepsStartedWorkAtItsProgressOrBeyond) {
  const char* const current = R"({
    "scaffolds":[{"tile":[1,1],"wall_states":{"north":{"design_id":"solid_log_wall","build_progress":3},
                                              "east":{"build_progress":0}}}],
    "surface_scaffolds":[{"tile":[1,1],"kind":"floor","structure_state":{"build_progress":2}},
                         {"tile":[1,1],"kind":"ceiling","structure_state":{}}]})";
  const char* const floor_kept = R"({"tile":[1,1],"kind":"floor","structure_state":{"build_progress":2}})";
  struct Case {
    const char* name;
    std::string current;
    std::string next;
    bool removed;
  };
  // Builds a document from raw wall and surface entry texts, which lets each case replace just one
  // part.
  const auto with = [](const std::string& walls, const std::string& surfaces) {
    return R"({"scaffolds":[)" + walls + R"(],"surface_scaffolds":[)" + surfaces + "]}";
  };
  // The least a next document must keep of current's wall list: the started north side at progress
  // 3.
  const std::string north3 = R"({"tile":[1,1],"wall_states":{"north":{"build_progress":3}}})";
  const std::vector<Case> cases{
      {"nothing started in the current document", R"({"scaffolds":[{"tile":[1,1],"wall_states":{"north":{}}}]})", "{}",
       false},
      {"the same document", current, current, false},
      {"unstarted parts may go", current, with(north3, floor_kept), false},
      {"progress may grow, designs and requirements change",
       current,
       with(R"({"tile":[1,1],"wall_states":{"north":{"design_id":"door_log_wall","build_progress":7,"build_required":3}}})",
            R"({"tile":[1,1],"kind":"floor","structure_state":{"build_progress":9}})"),
       false},
      {"a started side absent though the scaffold stays", current,
       with(R"({"tile":[1,1],"wall_states":{"east":{"build_progress":0}}})", floor_kept), true},
      {"a started side set back", current, with(R"({"tile":[1,1],"wall_states":{"north":{"build_progress":2}}})", floor_kept),
       true},
      {"a started side with unreadable progress", current,
       with(R"({"tile":[1,1],"wall_states":{"north":{"build_progress":3.0}}})", floor_kept), true},
      {"a started side moved to another tile", current,
       with(R"({"tile":[1,2],"wall_states":{"north":{"build_progress":3}}})", floor_kept), true},
      {"a started floor removed", current, with(north3, ""), true},
      {"a started floor turned into a ceiling", current,
       with(north3, R"({"tile":[1,1],"kind":"ceiling","structure_state":{"build_progress":2}})"), true},
      {"the new document is not an object", current, "[]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(started_structures_removed(doc(c.current), doc(c.next)), c.removed) << c.name;
  }
}

// Every surface entry must be an object with a readable tile and a kind of "floor" or "ceiling". A
// floor needs a wall scaffold with a readable tile on the same tile, and a ceiling needs a floor
// there, wherever in the list it stands. A document that is not an object, or has no surface
// array, passes.
TEST(SurfaceScaffoldsSupported, FloorsStandOnWallsAndCeilingsOnFloors) {
  struct Case {
    const char* name;
    const char* document;
    bool supported;
  };
  const std::vector<Case> cases{
      {"no surfaces", R"({"scaffolds":[]})", true},
      {"not an array", R"({"surface_scaffolds":{"tile":[1,1],"kind":"roof"}})", true},
      {"not an object", "[1]", true},
      {"empty", R"({"surface_scaffolds":[]})", true},
      {"ceiling listed before the floor that carries it",
       R"({"scaffolds":[{"tile":[1,1]}],"surface_scaffolds":[{"tile":[1,1],"kind":"ceiling"},{"tile":[1,1],"kind":"floor"}]})",
       true},
      {"floor without a wall scaffold", R"({"scaffolds":[{"tile":[1,2]}],"surface_scaffolds":[{"tile":[1,1],"kind":"floor"}]})",
       false},
      {"ceiling without a floor", R"({"scaffolds":[{"tile":[1,1]}],"surface_scaffolds":[{"tile":[1,1],"kind":"ceiling"}]})",
       false},
      {"unknown kind", R"({"scaffolds":[{"tile":[1,1]}],"surface_scaffolds":[{"tile":[1,1],"kind":"roof"}]})", false},
      {"kind missing", R"({"scaffolds":[{"tile":[1,1]}],"surface_scaffolds":[{"tile":[1,1]}]})", false},
      {"invalid tile", R"({"scaffolds":[{"tile":[1,1]}],"surface_scaffolds":[{"tile":[1.0,1],"kind":"floor"}]})", false},
      {"entry that is not an object", R"({"surface_scaffolds":[null]})", false},
      {"wall scaffold with a fractional tile is no support",
       R"({"scaffolds":[{"tile":[1,1.5]}],"surface_scaffolds":[{"tile":[1,1],"kind":"floor"}]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(surface_scaffolds_supported(doc(c.document)), c.supported) << c.name;
}

// Membership is by exact string, with no trimming or case folding. A design ending in "_roof"
// still counts as a floor design.
TEST(Catalogues, ExactCaseSensitiveMembership) {
  EXPECT_TRUE(is_wall_design("solid_log_wall"));
  EXPECT_TRUE(is_wall_design("door_log_wall"));
  EXPECT_FALSE(is_wall_design("Solid_log_wall"));
  EXPECT_FALSE(is_wall_design(" solid_log_wall"));
  EXPECT_FALSE(is_wall_design("log_floor"));
  EXPECT_TRUE(is_floor_design("primitive_branch_roof"));
  EXPECT_FALSE(is_floor_design("solid_log_wall"));
  EXPECT_TRUE(is_wall_side("west"));
  EXPECT_FALSE(is_wall_side("target"));
}

// A 2 × 2 world of 4-tile chunks of packed dirt; tile (2, 1) of chunk (1, 0)
// is world tile (6, 1).
world::World building_world() {
  world::World world = world::testing::uniform_world(4, 2, 2, "packed_dirt");
  world.chunks.at({0, 0}).tile_materials.at(1) = "grass";           // local (1, 0)
  // Corners are indexed row by row, and a 4-tile chunk has 5 corners per row, so 3 + 2 * 5 is
  // column 3 of row 2.
  world.chunks.at({0, 0}).corner_heights.at(3 + 2 * 5) = 1;         // corner (3, 2): tiles (2..3, 1..2)
  // Materials are row-major with 4 per row, so keeping 5 entries covers local (0..3, 0) and (0,
  // 1); index 5, local (1, 1), is the first lost.
  world.chunks.at({1, 1}).tile_materials.resize(5);                 // tiles from local (1, 1) on are missing
  return world;
}

// A tile passes only if its chunk exists, both local coordinates lie in 0..3, its material entry
// exists and is packed dirt, and its four corners are equal. Local (1, 1) uses corners (1..2,
// 1..2), so it misses the raised corner (3, 2). Chunk (2, 0) lies outside the 2 × 2 world.
TEST(TileTests, FlatPackedDirt) {
  const world::World world = building_world();
  struct Case {
    const char* name;
    std::int32_t cx, cz, lx, lz;
    bool flat;
  };
  const std::vector<Case> cases{
      {"flat packed dirt", 0, 0, 0, 0, true},
      {"grass", 0, 0, 1, 0, false},
      {"one corner a step higher", 0, 0, 2, 1, false},
      {"its other tiles", 0, 0, 3, 2, false},
      {"beside the raised corner", 0, 0, 1, 1, true},
      {"last tile of the chunk", 1, 0, 3, 3, true},
      {"local 4 is past the chunk", 1, 0, 4, 0, false},
      {"negative local", 1, 0, -1, 0, false},
      {"material list too short", 1, 1, 1, 1, false},
      {"missing chunk", 2, 0, 0, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_flat_packed_dirt_tile(world, c.cx, c.cz, c.lx, c.lz), c.flat) << c.name;

  EXPECT_TRUE(corners_all_equal({-4, -4, -4, -4}));
  EXPECT_FALSE(corners_all_equal({0, 0, 0, 1}));
  // Adjacent means one coordinate equal and the other one apart; the kMin and kMax case shows the
  // distance is not taken modulo 2^32.
  EXPECT_TRUE(is_orthogonally_adjacent(0, 0, 0, -1));
  EXPECT_TRUE(is_orthogonally_adjacent(kMax, 5, kMax - 1, 5));
  EXPECT_FALSE(is_orthogonally_adjacent(0, 0, 1, 1));
  EXPECT_FALSE(is_orthogonally_adjacent(0, 0, 0, 0));
  EXPECT_FALSE(is_orthogonally_adjacent(kMin, 0, kMax, 0));  // no wrap-around neighbours
}

// Arguments are kind, then chunk (1, 0) and local (2, 1), giving world tile (1 * 4 + 2, 0 * 4 + 1)
// = (6, 1). A kind is plannable when the tile passes the flat packed dirt test, the kind is floor
// or ceiling, its support from the support rule stands on that tile, and no surface of the same
// kind is there yet. The (1, 6) scaffold checks that x and z are not swapped.
TEST(TileTests, PlanningASurfaceNeedsItsSupportAndNoTwin) {
  struct Case {
    const char* name;
    const char* structures;
    std::string kind;
    bool plannable;
  };
  // World tile (6, 1) is local (2, 1) of chunk (1, 0).
  const std::vector<Case> cases{
      {"floor on a wall scaffold", R"({"scaffolds":[{"tile":[6,1]}]})", "floor", true},
      {"floor without a wall scaffold", R"({"scaffolds":[{"tile":[1,6]}]})", "floor", false},
      {"second floor", R"({"scaffolds":[{"tile":[6,1]}],"surface_scaffolds":[{"tile":[6,1],"kind":"floor"}]})", "floor",
       false},
      {"ceiling on a floor", R"({"scaffolds":[{"tile":[6,1]}],"surface_scaffolds":[{"tile":[6,1],"kind":"floor"}]})",
       "ceiling", true},
      {"ceiling without a floor", R"({"scaffolds":[{"tile":[6,1]}]})", "ceiling", false},
      {"second ceiling",
       R"({"surface_scaffolds":[{"tile":[6,1],"kind":"floor"},{"tile":[6,1],"kind":"ceiling"}]})", "ceiling", false},
      {"unknown kind", R"({"scaffolds":[{"tile":[6,1]}]})", "roof", false},
      {"document of another shape", R"("nothing")", "floor", false},
  };
  for (const Case& c : cases) {
    // A fresh world for each case keeps one case's structures out of the next.
    world::World world = building_world();
    world.structures = doc(c.structures);
    EXPECT_EQ(can_plan_surface_scaffold(world, c.kind, 1, 0, 2, 1), c.plannable) << c.name;
  }
  // A tile that is not flat packed dirt is never plannable, whatever stands there.
  world::World world = building_world();
  // Local (1, 0) of chunk (0, 0) is the grass tile, so a wall scaffold at world (1, 0) still
  // allows no floor.
  world.structures = doc(R"({"scaffolds":[{"tile":[1,0]}]})");
  EXPECT_FALSE(can_plan_surface_scaffold(world, "floor", 0, 0, 1, 0));
}

}  // namespace
}  // namespace orvel::simulation
