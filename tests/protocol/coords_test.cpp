// Coordinates, compass enumerations and action targets: their written form
// and every accepted and refused form, read from a client frame, from a free
// JSON value and from stored text.
#include "protocol/coords_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "codec_test_support.hpp"

namespace orvel::protocol {
namespace {

// Reads `value` as the payload of a test frame, the way a client frame's
// payload is read: the written text on success, else the full error text.
template <class T>
std::string from_frame(std::string_view value) {
  auto read = testing::read_framed<T>(value);
  return read ? encode_text(*read) : read.error().to_string();
}

// Parses a free JSON value first, so only syntax faults carry a place. Faults from decode_value
// come back bare, as the FromAFreeValue rows show.
template <class T>
std::string from_value(std::string_view value) {
  auto tree = parse_value(value);
  if (!tree) return tree.error().to_string();
  auto read = decode_value<T>(*tree);
  return read ? encode_text(*read) : read.error().to_string();
}

// One row of a frame table. The reader is a function pointer, so one table can mix types such as
// GridCoord and ChunkCoord.
struct Case {
  std::string (*read)(std::string_view);
  std::string input;
  std::string result;  // written text, or the fault's message
  // When set, check_frame_cases appends the closing brace's place to result before comparing.
  bool refused = false;
};

// A refused frame names the test frame's closing brace, which is the last
// byte of the frame.
void check_frame_cases(std::span<const Case> cases) {
  for (const auto& c : cases) {
    const std::string expected =
        c.refused ? c.result + " at line 1 column " + std::to_string(testing::framed_text(c.input).size()) : c.result;
    EXPECT_EQ(c.read(c.input), expected) << c.input;
  }
}

// Named so that rows read `refused` instead of a bare true.
constexpr bool refused = true;

// GridCoord takes an array, or an object in any order with unknown keys ignored, and holds only
// the i32 range. A number with a point, or even `-0`, reads as a float and is refused. Vec3Dto
// turns an overflowing 1e39 into a value written as null, keeps the sign of -0 and writes large or
// tiny values in exponent form.
TEST(Coords, RecordsAndNumbersFromAFrame) {
  const auto grid = &from_frame<GridCoord>;
  const auto vec = &from_frame<Vec3Dto>;
  const Case cases[] = {
      {grid, "[3,31]", R"({"x":3,"z":31})"},
      {grid, R"({"z":31,"x":3,"extra":[1,2]})", R"({"x":3,"z":31})"},
      {grid, "[3]", "invalid length 1, expected struct GridCoord with 2 elements", refused},
      {grid, "[3,31,0]", "invalid length 3, expected 2 elements in sequence", refused},
      {grid, R"({"x":3,"x":4,"z":0})", "duplicate field `x`", refused},
      {grid, R"({"x":3})", "missing field `z`", refused},
      {grid, R"({"x":3.0,"z":1})", "invalid type: floating point `3.0`, expected i32", refused},
      {grid, R"({"x":1.0,"z":0})", "invalid type: floating point `1.0`, expected i32", refused},
      {grid, R"({"x":2147483648,"z":0})", "invalid value: integer `2147483648`, expected i32", refused},
      {grid, R"({"x":-2147483649,"z":0})", "invalid value: integer `-2147483649`, expected i32", refused},
      {grid, R"({"x":-0,"z":0})", "invalid type: floating point `-0.0`, expected i32", refused},
      {grid, R"({"x":-2147483648,"z":2147483647})", R"({"x":-2147483648,"z":2147483647})"},
      {grid, R"("3,31")", "invalid type: string \"3,31\", expected struct GridCoord", refused},
      {grid, "null", "invalid type: null, expected struct GridCoord", refused},
      {&from_frame<ChunkCoord>, "[7]", "invalid length 1, expected struct ChunkCoord with 2 elements", refused},
      {vec, "[1,2,3]", R"({"x":1.0,"y":2.0,"z":3.0})"},
      {vec, R"({"x":1,"y":1e39,"z":-0})", R"({"x":1.0,"y":null,"z":-0.0})"},
      {vec, R"({"x":0.7,"y":100,"z":1.5e13})", R"({"x":0.7,"y":100.0,"z":1.5e+13})"},
      {vec, R"({"x":0.000001,"y":0.0000001,"z":3.4028235e38})", R"({"x":0.000001,"y":1e-7,"z":3.4028235e+38})"},
      {vec, R"({"x":1,"y":null,"z":0})", "invalid type: null, expected f32", refused},
      {vec, R"({"x":"1","y":0,"z":0})", "invalid type: string \"1\", expected f32", refused},
      {vec, "[1,2]", "invalid length 2, expected struct Vec3Dto with 3 elements", refused},
      {vec, "true", "invalid type: boolean `true`, expected struct Vec3Dto", refused},
  };
  check_frame_cases(cases);
}

// From a frame, CardinalSide and BorderAxis take a name, or a single-key map whose value is null
// or `{}`. Names are case-sensitive. The fault lists the variants as `one of` for four but as `x`
// or `z` for two.
TEST(Coords, UnitEnumerationsFromAFrame) {
  const auto side = &from_frame<CardinalSide>;
  const auto axis = &from_frame<BorderAxis>;
  const Case cases[] = {
      {side, R"("north")", R"("north")"},
      {side, R"({"north":null})", R"("north")"},
      {side, R"({"west":{}})", R"("west")"},
      {side, R"({"north":1})", "invalid type: integer `1`, expected unit", refused},
      {side, R"({"north":{"a":null}})", "invalid type: map, expected unit", refused},
      {side, "{}", "invalid value: map, expected map with a single key", refused},
      {side, R"({"north":null,"east":null})", "invalid value: map, expected map with a single key", refused},
      {side, "0", "invalid type: integer `0`, expected string or map", refused},
      {side, "null", "invalid type: null, expected string or map", refused},
      {side, R"("North")", "unknown variant `North`, expected one of `north`, `east`, `south`, `west`", refused},
      {side, R"({"up":{}})", "unknown variant `up`, expected one of `north`, `east`, `south`, `west`", refused},
      {axis, R"("y")", "unknown variant `y`, expected `x` or `z`", refused},
      {axis, R"({"z":{}})", R"("z")"},
  };
  check_frame_cases(cases);
}

// The written forms. kTile has no optional fields, and kWall shows an absent wall_id written as
// null.
constexpr const char* kTile = R"({"kind":"tile","world_id":"local","chunk":{"x":0,"z":1},"local":{"x":5,"z":6}})";
constexpr const char* kWall =
    R"({"kind":"cave_wall","world_id":"local","chunk":{"x":0,"z":0},"local":{"x":1,"z":1},"side":"north","wall_id":null})";
// The variants in index order: kind 0 is tile, 3 is cave_wall and 6 is entity, as the numeric-kind
// rows show.
constexpr const char* kVariants = "one of `tile`, `corner`, `border`, `cave_wall`, `structure_part`, `item_pile`, `entity`";

// TargetRef is tagged by its `kind` member, given as a name or as an index from 0 to 6. Its array
// form puts the kind first, and length faults count only the elements after it, so four items for
// a cave wall is `invalid length 3`. Unknown members are ignored and wall_id may be left out. A
// repeated kind or world_id is refused, and a bad first kind is reported even when a good one
// follows.
TEST(Coords, ActionTargetsFromAFrame) {
  const auto target = &from_frame<TargetRef>;
  const Case cases[] = {
      {target, kTile, kTile},
      {target, R"({"local":[5,6],"chunk":[0,1],"world_id":"local","kind":0})", kTile},
      {target, R"(["tile","local",[0,1],[5,6]])", kTile},
      {target, R"({"x":1,"kind":"tile","world_id":"local","chunk":[0,1],"local":[5,6],"side":"north"})", kTile},
      {target, R"({"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":"north"})", kWall},
      {target, R"({"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":{"north":{}},"wall_id":null})", kWall},
      {target, R"(["cave_wall","local",[0,0],[1,1],"north"])", kWall},
      {target, R"(["cave_wall","local",[0,0],[1,1],{"north":null},null])", kWall},
      {target, R"([3,"local",[0,0],[1,1],"east","w-1"])",
       R"({"kind":"cave_wall","world_id":"local","chunk":{"x":0,"z":0},"local":{"x":1,"z":1},"side":"east","wall_id":"w-1"})"},
      {target, R"(["cave_wall","local",[0,0],[1,1]])",
       "invalid length 3, expected struct variant TargetRef::CaveWall with 5 elements", refused},
      {target, R"(["cave_wall","local",[0,0],[1,1],"north",null,1])",
       "invalid length 6, expected 5 elements in sequence", refused},
      {target, R"(["tile","local",[0,1],[5,6],1])", "invalid length 4, expected 3 elements in sequence", refused},
      {target, R"(["tile","local",[0,1]])", "invalid length 2, expected struct variant TargetRef::Tile with 3 elements", refused},
      {target, R"(["item_pile","local","pile-1"])", R"({"kind":"item_pile","world_id":"local","item_pile_id":"pile-1"})"},
      {target, R"({"kind":"structure_part","part_id":"p","structure_id":"s","world_id":"local"})",
       R"({"kind":"structure_part","world_id":"local","structure_id":"s","part_id":"p"})"},
      {target, R"({"kind":6,"world_id":"local","entity_id":"tree-1","chunk":{"x":0,"z":0}})",
       R"({"kind":"entity","world_id":"local","entity_id":"tree-1"})"},
      {target, R"({"kind":"border","world_id":"l","chunk":[0,0],"local":[0,0],"axis":{"z":null}})",
       R"({"kind":"border","world_id":"l","chunk":{"x":0,"z":0},"local":{"x":0,"z":0},"axis":"z"})"},
      {target, R"({"kind":"Tile","world_id":"local"})", std::string("unknown variant `Tile`, expected ") + kVariants, refused},
      {target, R"({"kind":7})", "invalid value: integer `7`, expected variant index 0 <= i < 7", refused},
      {target, R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier", refused},
      {target, R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier", refused},
      {target, R"({"kind":null})", "invalid type: null, expected variant identifier", refused},
      {target, R"({"world_id":"local"})", "missing field `kind`", refused},
      {target, "[]", "missing field `kind`", refused},
      {target, R"({"kind":"tile","world_id":"l","kind":"tile"})", "duplicate field `kind`", refused},
      {target, R"({"kind":"bogus","kind":"tile"})", std::string("unknown variant `bogus`, expected ") + kVariants, refused},
      {target, R"({"kind":"tile","world_id":"local","local":[5,6]})", "missing field `chunk`", refused},
      {target, R"({"kind":"tile","world_id":"a","chunk":[0,1],"world_id":"b","local":[5,6]})",
       "duplicate field `world_id`", refused},
      {target, R"({"kind":"border","world_id":"l","chunk":[0,0],"local":[0,0],"axis":"y"})",
       "unknown variant `y`, expected `x` or `z`", refused},
      {target, R"({"kind":"cave_wall","world_id":"l","chunk":[0,0],"local":[0,0],"side":0})",
       "invalid type: integer `0`, expected string or map", refused},
      {target, R"({"kind":"cave_wall","world_id":"l","chunk":[0,0],"local":[0,0],"side":"North"})",
       "unknown variant `North`, expected one of `north`, `east`, `south`, `west`", refused},
      {target, R"({"kind":"tile","world_id":"l","chunk":[0,1,2],"local":[5,6]})",
       "invalid length 3, expected 2 elements in sequence", refused},
      {target, "5", "invalid type: integer `5`, expected internally tagged enum TargetRef", refused},
      {target, R"("tile")", "invalid type: string \"tile\", expected internally tagged enum TargetRef", refused},
  };
  check_frame_cases(cases);
}

// Cave documents read records out of free JSON values: a unit variant holds
// only null, and an over-long array names its whole length.
TEST(Coords, FromAFreeValue) {
  // These rows compare with no place appended, since decoding a free value gives faults without a
  // place.
  struct ValueCase { std::string (*read)(std::string_view); const char* input; const char* result; };
  const ValueCase cases[] = {
      {&from_value<GridCoord>, R"({"z":-7,"x":3,"y":0})", R"({"x":3,"z":-7})"},
      {&from_value<GridCoord>, "[3,31,0]", "invalid length 3, expected fewer elements in array"},
      {&from_value<GridCoord>, "[3]", "invalid length 1, expected struct GridCoord with 2 elements"},
      {&from_value<GridCoord>, R"({"x":2147483648,"z":0})", "invalid value: integer `2147483648`, expected i32"},
      {&from_value<GridCoord>, R"({"x":1.0,"z":0})", "invalid type: floating point `1.0`, expected i32"},
      {&from_value<CardinalSide>, R"({"west":null})", R"("west")"},
      {&from_value<CardinalSide>, R"({"west":{}})", "invalid type: map, expected unit"},
      {&from_value<CardinalSide>, R"({"west":1})", "invalid type: integer `1`, expected unit"},
      {&from_value<CardinalSide>, "3", "invalid type: integer `3`, expected string or map"},
      {&from_value<CardinalSide>, R"("West")", "unknown variant `West`, expected one of `north`, `east`, `south`, `west`"},
      {&from_value<CardinalSide>, R"({"north":null,"west":null})", "invalid value: map, expected map with a single key"},
      // Inside a tagged record the fields are read as buffered values again.
      {&from_value<TargetRef>, R"({"local":[5,6],"chunk":[0,1],"world_id":"local","kind":"tile"})", kTile},
      {&from_value<TargetRef>, R"(["tile","local",[0,1],[5,6],1])", "invalid length 4, expected 3 elements in sequence"},
      {&from_value<TargetRef>, R"({"kind":"cave_wall","world_id":"l","chunk":[0,0],"local":[0,0],"side":{"east":{}},"wall_id":"w"})",
       R"({"kind":"cave_wall","world_id":"l","chunk":{"x":0,"z":0},"local":{"x":0,"z":0},"side":"east","wall_id":"w"})"},
      {&from_value<TargetRef>, "[]", "missing field `kind`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.result) << c.input;
}

TEST(Coords, StoredTextPlacesFaultsWhereReadingStopped) {
  // kTile as stored text reads and writes back byte for byte.
  EXPECT_EQ(encode_text(*decode_text<TargetRef>(kTile)), kTile);
  EXPECT_EQ(decode_text<GridCoord>("{\n  \"x\": 1,\n  \"z\": 2.5\n}").error().to_string(),
            "invalid type: floating point `2.5`, expected i32 at line 3 column 10");
  EXPECT_EQ(decode_text<GridCoord>("[1,2,3]").error().to_string(), "trailing characters at line 1 column 6");
  EXPECT_EQ(decode_text<CardinalSide>(R"({"west":null})").value(), CardinalSide::west);
  // A tagged record's members are read aside once its tag is found; their
  // faults are placed where the record ends, at the top level too.
  EXPECT_EQ(decode_text<TargetRef>(R"({"kind":"tile"})").error().to_string(),
            "missing field `world_id` at line 1 column 15");
  EXPECT_EQ(decode_text<TargetRef>(R"( ["tile","w"] )").error().to_string(),
            "invalid length 1, expected struct variant TargetRef::Tile with 3 elements at line 1 column 13");
  // Inside an array, the place is still that record's closing brace at column 17, not the array's
  // end at column 18.
  EXPECT_EQ(decode_text<std::vector<TargetRef>>(R"([{"kind":"tile"}])").error().to_string(),
            "missing field `world_id` at line 1 column 17");
}

TEST(Coords, WrittenForms) {
  // chunk {2,5} and local {10,0} are GridCoords in x, z order. The empty wall_id is written as
  // null.
  TargetRef wall{TargetRef::CaveWall{"local", {2, 5}, {10, 0}, CardinalSide::east, std::nullopt}};
  EXPECT_EQ(encode_text(wall),
            R"({"kind":"cave_wall","world_id":"local","chunk":{"x":2,"z":5},"local":{"x":10,"z":0},"side":"east","wall_id":null})");
  // The free value sorts keys, so kind no longer comes first.
  EXPECT_EQ(to_text(encode_value(wall)),
            R"({"chunk":{"x":2,"z":5},"kind":"cave_wall","local":{"x":10,"z":0},"side":"east","wall_id":null,"world_id":"local"})");
  EXPECT_EQ(encode_text(TargetRef{TargetRef::Tile{"local", {0, -1}, {3, 31}}}),
            R"({"kind":"tile","world_id":"local","chunk":{"x":0,"z":-1},"local":{"x":3,"z":31}})");
  // NaN is written as null in the stored form.
  EXPECT_EQ(encode_text(Vec3Dto{1.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f}), R"({"x":1.5,"y":null,"z":0.0})");
  // Negative infinity also becomes null in the free value, and 2.1f is widened to its double
  // there.
  EXPECT_EQ(to_text(encode_value(Vec3Dto{2.1f, 0.0f, -std::numeric_limits<float>::infinity()})),
            R"({"x":2.0999999046325684,"y":0.0,"z":null})");
  EXPECT_EQ(encode_text(CardinalSide::south), R"("south")");

  // Integer fields stay JSON integers in the free value rather than becoming floats.
  const nlohmann::json tile = encode_value(GridCoord{3, -7});
  EXPECT_EQ(to_text(tile), R"({"x":3,"z":-7})");
  EXPECT_TRUE(tile["x"].is_number_integer() && tile["z"].is_number_integer());
}

}  // namespace
}  // namespace orvel::protocol
