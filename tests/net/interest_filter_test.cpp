// The interest filter one change at a time: its rules over every kind of
// world change, the trimmed structures and caves documents, and the places
// read on a world's own grid.
#include "net/state/interest_filter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "protocol/json_writer.hpp"
#include "world/caves.hpp"
#include "world_changes_support.hpp"

namespace orvel::net {
namespace {

using nlohmann::json;
using protocol::ChunkCoord;
using protocol::WorldDelta;
using testing::corner_change;
using testing::tile_change;
using testing::pile_spawned;
using testing::tree_updated;
using testing::tile_xz;
using testing::tree_removed;
using testing::entity_changed;
using testing::inventory;
using testing::skills;
using testing::scaffold;
using testing::origin;
using testing::empty_set;
using testing::two_mine_caves;

// Runs filter_world_delta_for_player over a table of single deltas on the default grid. With
// origin holding chunk (0, 0), tile 31 is still in that chunk while tiles 32 and 40 fall in chunk
// (1, 0). So on both axes only tiles 0 through 31 are kept.
TEST(InterestFilter, RulesOfEveryKind) {
  const std::string alice = "alice";
  const std::string bob = "bob";
  const std::string capital_alice = "Alice";
  constexpr double big = 1e300;
  const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  // Each row holds a label, the delta, the viewer's area (nullptr for no area yet) and the
  // viewer's character (nullptr before hello), plus whether the delta should survive.
  struct Case {
    const char* what;
    WorldDelta delta;
    const InterestSet* interest;
    const std::string* character;
    bool kept;
  };
  // The rows pin a fail-open rule for single deltas: a readable place outside the area drops the
  // delta, but a place that can't be read keeps it. Unreadable places include a text or
  // two-element pile position, a fractional or missing tree coordinate, and an id of the wrong
  // shape. Kinds with no place, such as structure changes and pile removal, always pass. A null or
  // empty area keeps every spatial kind.
  const Case cases[] = {
      {"corner in another chunk", corner_change({1, 0}), &origin, nullptr, false},
      {"corner in the area", corner_change({0, 0}), &origin, nullptr, true},
      {"corner, no area", corner_change({1, 0}), nullptr, nullptr, true},
      {"corner, empty area", corner_change({1, 0}), &empty_set, nullptr, true},
      {"tile in the area", tile_change({0, 0}), &origin, nullptr, true},
      {"tile in another chunk", tile_change({0, -1}), &origin, nullptr, false},
      {"structure placed", {WorldDelta::StructurePlaced{json::object()}}, &origin, nullptr, true},
      {"structure part updated", {WorldDelta::StructurePartUpdated{"st", "p", "d", 1, 2}}, &origin, nullptr, true},
      {"structure removed", {WorldDelta::StructureRemoved{"st"}}, &origin, nullptr, true},
      {"item pile removed", {WorldDelta::ItemPileRemoved{"pile-1"}}, &origin, nullptr, true},
      // Item piles: the tile is floor(coordinate / 2) with no centring offset.
      {"pile at x 63.9 (tile 31)", pile_spawned(json::array({63.9, 0.0, 10.0})), &origin, nullptr, true},
      {"pile at x 64.0 (tile 32)", pile_spawned(json::array({64.0, 0.0, 10.0})), &origin, nullptr, false},
      {"pile at x -0.5 (tile -1)", pile_spawned(json::array({-0.5, 0.0, 10.0})), &origin, nullptr, false},
      {"pile at z 64 as an integer", pile_spawned(json::array({1, 0, 64})), &origin, nullptr, false},
      {"pile with any y", pile_spawned(json::array({1, "high", 1})), &origin, nullptr, true},
      {"pile beyond every tile", pile_spawned(json::array({big, 0.0, 1.0})), &origin, nullptr, false},
      {"pile with two coordinates", pile_spawned(json::array({64.0, 0.0})), &origin, nullptr, true},
      {"pile with a text coordinate", pile_spawned(json::array({"64", 0.0, 10.0})), &origin, nullptr, true},
      {"pile with an object position", pile_spawned(tile_xz(64, 64)), &origin, nullptr, true},
      {"pile value not an object", {WorldDelta::ItemPileSpawned{json::array({64, 0, 64})}}, &origin, nullptr, true},
      // Trees by their value's tile.
      {"tree in chunk (1, 0)", tree_updated(tile_xz(40, 7)), &origin, nullptr, false},
      {"tree in the area", tree_updated(tile_xz(3, 4)), &origin, nullptr, true},
      {"tree tile -1", tree_updated(tile_xz(-1, 4)), &origin, nullptr, false},
      {"tree tile low 32 bits 3", tree_updated(tile_xz(std::int64_t{0x100000003}, 4)), &origin, nullptr, true},
      {"tree tile low 32 bits 40", tree_updated(tile_xz(std::int64_t{0x100000028}, 4)), &origin, nullptr, false},
      {"tree tile beyond 64 bits", tree_updated(tile_xz(u64_max, 40)), &origin, nullptr, true},
      {"tree tile fraction", tree_updated(tile_xz(40.0, 7)), &origin, nullptr, true},
      {"tree tile missing z", tree_updated(json::object({{"x", 40}})), &origin, nullptr, true},
      {"tree tile as array", tree_updated(json::array({40, 7})), &origin, nullptr, true},
      // Removed trees by their id: species, x and z joined by "-".
      {"removed tree x 40 z 7", tree_removed("oak-40-7"), &origin, nullptr, false},
      {"removed tree x 3 z 4", tree_removed("oak-3-4"), &origin, nullptr, true},
      {"removed tree of two fields", tree_removed("40-7"), &origin, nullptr, false},
      {"removed tree with a plus sign", tree_removed("oak-+40-7"), &origin, nullptr, false},
      {"removed tree of one field", tree_removed("oak"), &origin, nullptr, true},
      {"removed tree with a letter", tree_removed("oak-x-7"), &origin, nullptr, true},
      {"removed tree with an empty field", tree_removed("oak-40-"), &origin, nullptr, true},
      {"removed tree beyond 32 bits", tree_removed("oak-2147483648-7"), &origin, nullptr, true},
      {"removed tree at the 32-bit limit", tree_removed("oak-2147483647-7"), &origin, nullptr, false},
      // Scaffold entities by their id.
      {"wall scaffold 3 4", entity_changed("wall_scaffold:3:4"), &origin, nullptr, true},
      {"wall scaffold 40 4", entity_changed("wall_scaffold:40:4"), &origin, nullptr, false},
      {"wall scaffold 40 4 with more fields", entity_changed("wall_scaffold:40:4:north"), &origin, nullptr, false},
      {"wall scaffold with a letter", entity_changed("wall_scaffold:a:4"), &origin, nullptr, true},
      {"wall scaffold of two fields", entity_changed("wall_scaffold:40"), &origin, nullptr, true},
      {"surface scaffold 5 70", entity_changed("surface_scaffold:floor:5:70"), &origin, nullptr, false},
      {"surface scaffold 5 7", entity_changed("surface_scaffold:floor:5:7"), &origin, nullptr, true},
      {"surface scaffold of five fields", entity_changed("surface_scaffold:floor:5:70:x"), &origin, nullptr, true},
      {"other entity", entity_changed("door:40:4"), &origin, nullptr, true},
      {"entity word in other case", entity_changed("Wall_scaffold:40:4"), &origin, nullptr, true},
      // Inventory and skills go to their own player only, wherever it looks.
      {"own inventory", inventory("alice"), &origin, &alice, true},
      {"own inventory, no area", inventory("alice"), nullptr, &alice, true},
      {"other's inventory", inventory("alice"), nullptr, &bob, false},
      {"inventory before hello", inventory("alice"), nullptr, nullptr, false},
      {"inventory, name differs in case", inventory("alice"), nullptr, &capital_alice, false},
      {"own skills", skills("bob"), &empty_set, &bob, true},
      {"other's skills", skills("bob"), &origin, &alice, false},
      {"structures snapshot, no area", {WorldDelta::StructuresSnapshotChanged{json::object({{"x", 1}})}}, nullptr,
       nullptr, true},
      {"caves snapshot, empty area",
       {WorldDelta::CavesSnapshotChanged{protocol::JsonText::of_value(json::object({{"x", 1}}))}}, &empty_set,
       nullptr, true},
  };
  for (const auto& c : cases) {
    // No grid is passed, so every place is read on the default grid, unlike in
    // PlacesAreReadOnTheWorldsGrid.
    const auto result = filter_world_delta_for_player(c.delta, c.interest, c.character);
    EXPECT_EQ(result.has_value(), c.kept) << c.what;
    if (result) {
      // A kept single delta comes back equal to its input. This includes the two snapshots here,
      // since a null or empty area leaves them uncut. Only a non-empty area trims a snapshot, as
      // the next tests show.
      EXPECT_EQ(*result, c.delta) << c.what;
    }
  }
}

// Unlike single deltas, a snapshot's scaffold whose tile can't be read is dropped, not kept. Of
// the eight scaffolds, [40, 2] lies in chunk (1, 0), [-1, 0] in chunk (-1, 0), and [3.5, 2], [3],
// the entry without a tile and the bare string are unreadable. That leaves two.
TEST(InterestFilter, StructuresSnapshotKeepsOnlyScaffoldsInTheArea) {
  json structures = json::object();
  structures["structures"] = json::array({json::object({{"id", "st-1"}})});
  structures["scaffolds"] = json::array({scaffold(json::array({3, 2})), scaffold(json::array({40, 2})),
                                         scaffold(json::array({3.5, 2})), scaffold(json::array({31, 31, 9})),
                                         scaffold(json::array({-1, 0})), scaffold(json::array({3})),
                                         json::object({{"id", "no tile"}}), json("text")});
  structures["surface_scaffolds"] = json::array({scaffold(json::array({0, 0}))});

  // The trimmed document keeps only the "scaffolds" and "surface_scaffolds" arrays; the
  // "structures" array is not carried over.
  const auto trimmed = filter_world_delta_for_player({WorldDelta::StructuresSnapshotChanged{structures}}, &origin, nullptr);
  ASSERT_TRUE(trimmed.has_value());
  json expected = json::object();
  // [31, 31, 9] survives because only the first two tile elements are read, and 31 is the last
  // tile of chunk (0, 0).
  expected["scaffolds"] = json::array({scaffold(json::array({3, 2})), scaffold(json::array({31, 31, 9}))});
  expected["surface_scaffolds"] = json::array({scaffold(json::array({0, 0}))});
  EXPECT_EQ(std::get<WorldDelta::StructuresSnapshotChanged>(trimmed->value).structures, expected);

  // Missing arrays, arrays of another type and a value that is no object all
  // give two empty arrays.
  json empty_pair = json::object({{"scaffolds", json::array()}, {"surface_scaffolds", json::array()}});
  // An empty object, arrays of the wrong type, a JSON array and null each come back as the same
  // pair of empty arrays, never as a failure.
  const json odd_values[] = {json::object(), json::object({{"scaffolds", 5}, {"surface_scaffolds", "x"}}),
                             json::array({1, 2}), json(nullptr)};
  for (const auto& value : odd_values) {
    const auto result = filter_world_delta_for_player({WorldDelta::StructuresSnapshotChanged{value}}, &origin, nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::get<WorldDelta::StructuresSnapshotChanged>(result->value).structures, empty_pair)
        << protocol::to_text(value);
  }
}

// Checks the scaffold test on one snapshot entry: the entry's tile must be an array of at least
// two integers whose chunk is in the area.
TEST(InterestFilter, ScaffoldInInterest) {
  struct Case {
    json entry;
    bool in;
  };
  // Unlike the tree case, where a tile past 64 bits keeps the delta, here it answers false. So do
  // a single element, an object tile and an entry that is a bare array.
  const Case cases[] = {
      {scaffold(json::array({31, 31})), true},
      {scaffold(json::array({32, 0})), false},
      {scaffold(json::array({3.5, 2})), false},
      {scaffold(json::array({std::int64_t{0x100000000}, 0})), true},  // low 32 bits are 0
      {scaffold(json::array({std::numeric_limits<std::uint64_t>::max(), 0})), false},
      {scaffold(json::array({0})), false},
      {scaffold(json::object({{"x", 0}, {"z", 0}})), false},
      {json::array({0, 0}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaffold_in_interest(origin, c.entry), c.in) << protocol::to_text(c.entry);
  }
  // An empty set answers false here, though filter_world_delta_for_player keeps everything for an
  // empty set. The direct check gives emptiness no "no area yet" meaning.
  EXPECT_FALSE(scaffold_in_interest(empty_set, scaffold(json::array({0, 0}))));
}

// Cuts the caves document from two_mine_caves to the area, for origin, for a far area and for no
// area.
TEST(InterestFilter, CavesSnapshotIsCutToTheArea) {
  const protocol::JsonText caves = two_mine_caves();
  const auto trimmed = filter_world_delta_for_player({WorldDelta::CavesSnapshotChanged{caves}}, &origin, nullptr);
  ASSERT_TRUE(trimmed.has_value());
  // The caves travel as JSON text; value() yields the parsed document so its arrays can be
  // counted.
  const json cut = std::get<WorldDelta::CavesSnapshotChanged>(trimmed->value).caves.value();
  const json* cells = cut.is_object() && cut.contains("cells") ? &cut.at("cells") : nullptr;
  ASSERT_NE(cells, nullptr);
  // Only the cell at tile (5, 5), inside chunk (0, 0), survives the cut, and the "mines" array
  // shrinks to one entry as well.
  ASSERT_EQ(cells->size(), 1U);
  EXPECT_EQ(protocol::to_text((*cells)[0].at("tile")), R"({"x":5,"z":5})");
  EXPECT_EQ(cut.at("mines").size(), 1U);

  // An area without caves keeps none; the whole document for no area.
  const InterestSet far{{9, 9}};
  // An area holding none of the caves' chunks still yields a document, with an empty "cells"
  // array, rather than dropping the delta.
  const auto none = filter_world_delta_for_player({WorldDelta::CavesSnapshotChanged{caves}}, &far, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(std::get<WorldDelta::CavesSnapshotChanged>(none->value).caves.value().at("cells").empty());
  // With no area the JSON text comes back equal to what went in.
  const auto whole = filter_world_delta_for_player({WorldDelta::CavesSnapshotChanged{caves}}, nullptr, nullptr);
  EXPECT_EQ(std::get<WorldDelta::CavesSnapshotChanged>(whole->value).caves, caves);
}

// A world of 16 tiles per chunk side and 1.5 units per tile: every place is
// read on that grid, and both documents are cut on it.
TEST(InterestFilter, PlacesAreReadOnTheWorldsGrid) {
  // A tile is floor(x / 1.5) and a chunk floor(tile / 16). A pile at x 24.0 is tile 16, in chunk
  // 1; one at x 23.9 is tile 15.93, floored to 15, in chunk 0.
  const simulation::TileGrid grid{16, 1.5f};
  // Chunk (1, 0) spans tiles 16 to 31 in x and 0 to 15 in z on this grid. So tile 32 of the
  // removed tree lies in chunk 2 and is dropped.
  const InterestSet east{{1, 0}};
  struct Case {
    const char* what;
    WorldDelta delta;
    bool kept;
  };
  const Case cases[] = {
      {"tree at tile 16", tree_updated(tile_xz(16, 3)), true},
      {"tree at tile 15", tree_updated(tile_xz(15, 3)), false},
      {"removed tree at tile 16", tree_removed("oak-16-3"), true},
      {"removed tree at tile 32", tree_removed("oak-32-3"), false},
      {"wall scaffold at tile 31", entity_changed("wall_scaffold:31:0:north"), true},
      {"surface scaffold at tile 15", entity_changed("surface_scaffold:floor:15:0"), false},
      {"pile at x 24.0 (tile 16)", pile_spawned(json::array({24.0, 0.0, 1.0})), true},
      {"pile at x 23.9 (tile 15)", pile_spawned(json::array({23.9, 0.0, 1.0})), false},
  };
  for (const auto& c : cases) {
    // The grid is the fourth argument; leaving it out would read these same places on the default
    // grid and flip several answers.
    EXPECT_EQ(filter_world_delta_for_player(c.delta, &east, nullptr, grid).has_value(), c.kept) << c.what;
  }
  // On the default grid tile 16 would be in chunk 0 and fail; here it answers true.
  EXPECT_TRUE(scaffold_in_interest(east, scaffold(json::array({16, 0})), grid));
  EXPECT_FALSE(scaffold_in_interest(east, scaffold(json::array({15, 0})), grid));

  json structures = json::object();
  // The snapshot is cut on the same grid: tile 15 falls in chunk 0 and is dropped, and tile 16 is
  // kept.
  structures["scaffolds"] = json::array({scaffold(json::array({15, 0})), scaffold(json::array({16, 0}))});
  const auto cut =
      filter_world_delta_for_player({WorldDelta::StructuresSnapshotChanged{structures}}, &east, nullptr, grid);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(std::get<WorldDelta::StructuresSnapshotChanged>(cut->value).structures.at("scaffolds"),
            json::array({scaffold(json::array({16, 0}))}));

  // The mine at tile (100, 100) lies in chunk (6, 6) here, (3, 3) on the
  // default grid.
  const InterestSet far{{6, 6}};
  // The far area {(6, 6)} covers tile 100 on this grid because floor(100 / 16) is 6. On the
  // default grid the same tile is in chunk 3.
  const auto caves =
      filter_world_delta_for_player({WorldDelta::CavesSnapshotChanged{two_mine_caves()}}, &far, nullptr, grid);
  ASSERT_TRUE(caves.has_value());
  const json cells = std::get<WorldDelta::CavesSnapshotChanged>(caves->value).caves.value().at("cells");
  // Only the cell at tile (100, 100) lies in chunk (6, 6), so the cell at (5, 5), now in chunk (0,
  // 0), is cut.
  ASSERT_EQ(cells.size(), 1U);
  EXPECT_EQ(protocol::to_text(cells[0].at("tile")), R"({"x":100,"z":100})");
}

}  // namespace
}  // namespace orvel::net
