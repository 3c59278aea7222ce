// Cave records as free JSON values: the written form, byte for byte, and the
// forms the reader accepts and refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "test_worlds.hpp"
#include "world/caves.hpp"
#include "world/caves_codec.hpp"

namespace orvel::world {
namespace {

using nlohmann::json;

using testing::doc;

// Reference cell for the written-form and field-rule checks; its heights are floats, written as
// the exact double of each float, 7.849999904632568 for 7.85f.
CaveCell sample_cell() {
  return CaveCell{
      .cell_id = "cave-cell-000000",
      .mine_id = "mine-000000",
      .tile = {12, 40},
      .floor_height = 7.85f,
      .ceiling_height = 9.95f,
      .kind = CaveCellKind::entrance,
      .front_side = CardinalSide::south,
      .created_by = "player-1",
      .created_at_tick = 0,
  };
}

// Reference wall, also the expected result of the positional wall array below; its empty
// reason_blocked is written as null.
CaveWall sample_wall() {
  return CaveWall{
      .wall_id = "cave-cell-000000-wall-3",
      .from_cell_id = "cave-cell-000000",
      .side = CardinalSide::west,
      .target_tile = {13, 40},
      .target_floor_height = 2.1f,
      .state = CaveWallState::in_progress,
      .progress = 3,
      .required_progress = 5,
      .planned_slope_degrees = -20.0f,
      .reason_blocked = std::nullopt,
  };
}

// Keys come out in alphabetical order, floats widen to their exact double value, whole floats keep
// a trailing .0, tiles become {"x","z"} objects and empty optionals become null.
TEST(CaveRecords, WrittenTextIsSortedAndWidened) {
  EXPECT_EQ(protocol::to_text(empty_caves_json()), R"({"cells":[],"connections":[],"mines":[],"version":3,"walls":[]})");
  EXPECT_EQ(protocol::to_text(protocol::encode_value(sample_cell())),
            R"({"ceiling_height":9.949999809265137,"cell_id":"cave-cell-000000","created_at_tick":0,)"
            R"("created_by":"player-1","floor_height":7.849999904632568,"front_side":"south","kind":"entrance",)"
            R"("mine_id":"mine-000000","tile":{"x":12,"z":40}})");
  EXPECT_EQ(protocol::to_text(protocol::encode_value(sample_wall())),
            R"({"from_cell_id":"cave-cell-000000","planned_slope_degrees":-20.0,"progress":3,"reason_blocked":null,)"
            R"("required_progress":5,"side":"west","state":"in_progress","target_floor_height":2.0999999046325684,)"
            R"("target_tile":{"x":13,"z":40},"wall_id":"cave-cell-000000-wall-3"})");
  CaveCell anonymous = sample_cell();
  anonymous.created_by = std::nullopt;
  anonymous.floor_height = 0.0f;
  EXPECT_EQ(protocol::to_text(protocol::encode_value(anonymous)),
            R"({"ceiling_height":9.949999809265137,"cell_id":"cave-cell-000000","created_at_tick":0,)"
            R"("created_by":null,"floor_height":0.0,"front_side":"south","kind":"entrance",)"
            R"("mine_id":"mine-000000","tile":{"x":12,"z":40}})");
  // The largest 64-bit tick, 18446744073709551615, must be written exactly, with no rounding
  // through a double.
  const Mine mine{"mine-000000", "cave-cell-000000", {-3, 7}, std::nullopt, 18446744073709551615u};
  EXPECT_EQ(protocol::to_text(protocol::encode_value(mine)),
            R"({"created_at_tick":18446744073709551615,"created_by":null,"entrance_cell_id":"cave-cell-000000",)"
            R"("entrance_tile":{"x":-3,"z":7},"mine_id":"mine-000000"})");
  const CaveConnection connection{"connection-000000", "a", "b", CardinalSide::north, 0.0f};
  EXPECT_EQ(protocol::to_text(protocol::encode_value(connection)),
            R"({"a_cell_id":"a","b_cell_id":"b","connection_id":"connection-000000","side_from_a":"north",)"
            R"("slope_degrees":0.0})");
}

// Unlike CaveSystem::from_json, decode_value accepts any version it can read: [7] reads as a
// positional system of version 7, and {"version":3} alone reads as an empty system.
TEST(CaveRecords, SystemReadsOnlyWithVersionAndLists) {
  const auto minimal = protocol::decode_value<CaveSystem>(doc(R"({"version":3})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, CaveSystem{});
  EXPECT_EQ(protocol::decode_value<CaveSystem>(doc(R"([7])"))->version, 7u);

  // Refused: no version, a null list, versions -1 and 2^32, a six-element positional form, a bare
  // string, and a document with one unreadable cell.
  const char* refused[] = {
      R"({"mines":[]})",
      R"({"version":3,"cells":null})",
      R"({"version":-1})",
      R"({"version":4294967296})",
      R"([3,[],[],[],[],[]])",
      R"("version")",
      // One unreadable cell fails the whole document.
      R"({"version":3,"cells":[{"cell_id":"c"}]})",
  };
  for (const char* text : refused) EXPECT_FALSE(protocol::decode_value<CaveSystem>(doc(text))) << text;
}

// Each case edits the written form of the sample cell.
TEST(CaveRecords, CellFieldRules) {
  struct Case {
    const char* what;
    // The captureless lambdas below convert to this plain function pointer.
    void (*edit)(json&);
    bool reads;
    CaveCell expected;
  };
  // The sample already faces south, so dropping front_side must give the sample back unchanged.
  CaveCell south = sample_cell();
  CaveCell anonymous = sample_cell();
  anonymous.created_by = std::nullopt;
  CaveCell whole_floor = sample_cell();
  whole_floor.floor_height = 5.0f;
  // An integer rounds straight to the nearest float: through a double this
  // one would land on the tie and round down to 2^60.
  CaveCell huge_floor = sample_cell();
  // 2^60 + 2^36 + 1 lies just above the midpoint between the floats 2^60 and 2^60 + 2^37, so it
  // rounds up to 0x1.000002p60; as a double the +1 is lost, leaving the exact midpoint, which
  // rounds to even, 2^60.
  huge_floor.floor_height = 0x1.000002p60f;
  CaveCell west = sample_cell();
  west.front_side = CardinalSide::west;

  // A side reads as a plain lower-case name or a one-key object whose value is null; an index,
  // capitals, a nested value or two keys are refused, as are fractional or negative ticks, an x of
  // 2^31 and a numeric id.
  const Case cases[] = {
      {"no front_side", [](json& v) { v.erase("front_side"); }, true, south},
      {"no created_by", [](json& v) { v.erase("created_by"); }, true, anonymous},
      {"null created_by", [](json& v) { v["created_by"] = nullptr; }, true, anonymous},
      {"integer floor", [](json& v) { v["floor_height"] = 5; }, true, whole_floor},
      {"huge integer floor", [](json& v) { v["floor_height"] = (std::uint64_t{1} << 60) + (std::uint64_t{1} << 36) + 1; },
       true, huge_floor},
      {"unknown key", [](json& v) { v["colour"] = json::array({1, 2}); }, true, sample_cell()},
      {"single-key side", [](json& v) { v["front_side"] = doc(R"({"west":null})"); }, true, west},
      {"no created_at_tick", [](json& v) { v.erase("created_at_tick"); }, false, {}},
      {"null front_side", [](json& v) { v["front_side"] = nullptr; }, false, {}},
      {"side with empty object", [](json& v) { v["front_side"] = doc(R"({"west":{}})"); }, false, {}},
      {"side with value", [](json& v) { v["front_side"] = doc(R"({"west":1})"); }, false, {}},
      {"side by index", [](json& v) { v["front_side"] = 3; }, false, {}},
      {"side in capitals", [](json& v) { v["front_side"] = "West"; }, false, {}},
      {"two-key kind", [](json& v) { v["kind"] = doc(R"({"entrance":null,"tunnel":null})"); }, false, {}},
      {"null floor", [](json& v) { v["floor_height"] = nullptr; }, false, {}},
      {"string floor", [](json& v) { v["floor_height"] = "5"; }, false, {}},
      {"fractional tick", [](json& v) { v["created_at_tick"] = 1.0; }, false, {}},
      {"negative tick", [](json& v) { v["created_at_tick"] = -1; }, false, {}},
      {"x beyond i32", [](json& v) { v["tile"]["x"] = 2147483648u; }, false, {}},
      {"fractional x", [](json& v) { v["tile"]["x"] = 1.0; }, false, {}},
      {"numeric id", [](json& v) { v["cell_id"] = 7; }, false, {}},
  };
  for (const auto& c : cases) {
    json value = protocol::encode_value(sample_cell());
    c.edit(value);
    const auto read = protocol::decode_value<CaveCell>(value);
    ASSERT_EQ(read.has_value(), c.reads) << c.what;
    if (c.reads) {
      EXPECT_EQ(*read, c.expected) << c.what;
      // Unknown keys are gone once written again.
      EXPECT_EQ(protocol::encode_value(*read), protocol::encode_value(c.expected)) << c.what;
    }
  }
}

// Without reason_blocked the wall reads back equal to the sample; each of the five fields in the
// list below is required.
TEST(CaveRecords, WallFieldRules) {
  json without_reason = protocol::encode_value(sample_wall());
  without_reason.erase("reason_blocked");
  EXPECT_EQ(protocol::decode_value<CaveWall>(without_reason), sample_wall());

  json blocked = protocol::encode_value(sample_wall());
  blocked["reason_blocked"] = "flooded";
  blocked["state"] = "blocked";
  // A blocked state carries its reason through decoding.
  EXPECT_EQ(protocol::decode_value<CaveWall>(blocked)->reason_blocked, "flooded");

  const char* refused[] = {"planned_slope_degrees", "progress", "required_progress", "target_floor_height", "side"};
  for (const char* field : refused) {
    json value = protocol::encode_value(sample_wall());
    value.erase(field);
    EXPECT_FALSE(protocol::decode_value<CaveWall>(value)) << field;
  }
  // A two-key object names no single state and is refused.
  json two_states = protocol::encode_value(sample_wall());
  two_states["state"] = doc(R"({"open":null,"solid":null})");
  EXPECT_FALSE(protocol::decode_value<CaveWall>(two_states));
  json fractional = protocol::encode_value(sample_wall());
  fractional["progress"] = 1.0;
  EXPECT_FALSE(protocol::decode_value<CaveWall>(fractional));
  json negative = protocol::encode_value(sample_wall());
  negative["progress"] = -1;
  EXPECT_FALSE(protocol::decode_value<CaveWall>(negative));
}

// Positional forms have a fixed length, nine elements for a cell; the double 7.85 rounds to the
// same float as 7.85f, so the array reads equal to the sample.
TEST(CaveRecords, ArrayForms) {
  const json cell_array = doc(
      R"(["cave-cell-000000","mine-000000",[12,40],7.85,9.95,"entrance","south","player-1",0])");
  EXPECT_EQ(protocol::decode_value<CaveCell>(cell_array), sample_cell());
  json too_long = cell_array;
  too_long.push_back(0);
  EXPECT_FALSE(protocol::decode_value<CaveCell>(too_long));
  json too_short = cell_array;
  too_short.erase(8);
  EXPECT_FALSE(protocol::decode_value<CaveCell>(too_short));

  // Inside the positional wall the tile may still be an object and the slope an integer.
  const json wall_array = doc(
      R"(["cave-cell-000000-wall-3","cave-cell-000000","west",{"x":13,"z":40},2.1,"in_progress",3,5,-20])");
  EXPECT_EQ(protocol::decode_value<CaveWall>(wall_array), sample_wall());

  EXPECT_EQ(protocol::decode_value<Mine>(doc(R"(["m","c",[1,2],null,0])")),
            (Mine{"m", "c", {1, 2}, std::nullopt, 0}));
  // The mine array needs all five elements, the null creator included, and its tile must have
  // exactly two numbers, unlike legacy tiles, which ignore extras.
  EXPECT_FALSE(protocol::decode_value<Mine>(doc(R"(["m","c",[1,2],null])")));
  EXPECT_FALSE(protocol::decode_value<Mine>(doc(R"(["m","c",[1,2,3],null,0])")));
  // A one-key side object and an integer slope both read in the positional connection.
  EXPECT_EQ(protocol::decode_value<CaveConnection>(doc(R"(["k","a","b",{"east":null},1])")),
            (CaveConnection{"k", "a", "b", CardinalSide::east, 1.0f}));
  // Scalars of each JSON type are refused as cells.
  for (const char* text : {"null", "true", "5", R"("cell")"}) EXPECT_FALSE(protocol::decode_value<CaveCell>(doc(text))) << text;
}

}  // namespace
}  // namespace orvel::world
