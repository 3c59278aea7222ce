// Stored row text of the entity records and the chunk list columns: written
// form, defaults, every refusal with its place, and the non-finite finder.
#include "protocol/entities_codec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orvel::protocol {
namespace {

// A quiet NaN and positive infinity feed the non-finite cases; the tests negate kInf where they
// need negative infinity.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A tree row as stored in its shortest accepted form: whole numbers for the float fields, and no
// state or fall_yaw members, so reading has to supply both.
const std::string kTree =
    R"({"tree_id":"t1","species":"oak","tile":{"x":1,"z":2},"jitter":[0.1,-0.2],"yaw":1.5,"scale":1,"tilt_angle":0,"tilt_direction":0})";
// What kTree reads to, written back: every float gets a fraction (1 becomes 1.0), state defaults
// to "standing" and fall_yaw defaults to 0.0.
const std::string kTreeWritten =
    R"({"tree_id":"t1","species":"oak","tile":{"x":1,"z":2},"jitter":[0.1,-0.2],"yaw":1.5,"scale":1.0,"tilt_angle":0.0,"tilt_direction":0.0,"state":"standing","fall_yaw":0.0})";
// The pile's items mix the map form and the two-element array form of a stack, and its position is
// written as integers.
const std::string kPile =
    R"({"item_pile_id":"p","items":[{"item_id":"stone","quantity":3},["wood",2]],"position":[1,2,3],"rotation_y":0.5})";
// On writing, both stacks take the map form and the integer position gains fractions, so reading
// kPile and writing it back gives this text.
const std::string kPileWritten =
    R"({"item_pile_id":"p","items":[{"item_id":"stone","quantity":3},{"item_id":"wood","quantity":2}],"position":[1.0,2.0,3.0],"rotation_y":0.5})";
// A character read from nothing but its id comes out like this: zero position, both stats at 100
// of 100, no skills and an empty inventory.
const std::string kCharacterDefaults =
    R"({"character_id":"c","position":[0.0,0.0,0.0],"stats":{"hp":{"current":100.0,"maximum":100.0},"stamina":{"current":100.0,"maximum":100.0}},"skills":{},"inventory":[]})";

// Replaces only the first occurrence of from. If from is absent, find returns npos and
// std::string::replace throws std::out_of_range, so a mistyped case fails loudly instead of
// passing unchanged.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

// Reads text as Record and, on success, writes the record back out, so one string comparison
// checks the defaults that were filled in and the written form. On failure it returns the full
// error text, place included.
template <class Record>
std::string read(const std::string& text) {
  auto record = decode_text<Record>(text);
  return record ? encode_text(*record) : record.error().to_string();
}

struct Case {
  // Points at one instantiation of read, which lets a single table mix tree, pile and character
  // cases.
  std::string (*read)(const std::string&);
  std::string text;
  std::string result;  // written text of what was read, or the full error text
};

// Each error place is the line and the column reached when the fault was found, counting from 1 on
// the line. An empty text reports column 0, "null" reports column 4 (after its last letter), and
// "oak" in quotes reports column 5.
TEST(Entities, StoredRowsReadWithDefaultsOrRefusedWithTheirPlace) {
  // The tree cases cover several forms: an array form of 8 positional values with state and
  // fall_yaw optional after them, a tile given as a map in either key order, and unknown members
  // that are skipped even when nested. A yaw of 1e39 is past the f32 range and reads as infinity,
  // which is written as null. 16777217 is not an f32, so it rounds to 16777216 (2^24).
  const auto tree = &read<TreeInstance>;
  // In the pile cases, a quantity must be an integer from 0 to 4294967295. -1 and 4294967296 are
  // refused as out of range. 2.0 and 2e0 are refused as floating point even though both equal 2,
  // and the error shows both as `2.0`.
  const auto pile = &read<ItemPile>;
  // Stats given as an empty map or an empty array fall back to their defaults, but a stat that is
  // present needs both current and maximum. Skills must be a map, so [] is refused there. A
  // repeated skill key is accepted and the later value is kept. An empty skill reads with xp 0.0,
  // and skills are written by name.
  const auto character = &read<CharacterState>;
  const Case cases[] = {
      {tree, kTree, kTreeWritten},
      {tree, " \n" + kTree + "\r\n\t ", kTreeWritten},
      {tree, kTree.substr(0, kTree.size() - 1) + R"(,"extra":{"deep":[1,{"a":null}],"e":"\u00e9"}})", kTreeWritten},
      {tree, R"(["t1","oak",[1,2],[0.1,-0.2],1.5,1,0,0])", kTreeWritten},
      {tree, R"(["t1","oak",{"z":2,"x":1},[0.1,-0.2],1.5,1,0,0,"fallen",0.5])",
       replaced(replaced(kTreeWritten, "standing", "fallen"), R"("fall_yaw":0.0)", R"("fall_yaw":0.5)")},
      {tree, kTree.substr(0, kTree.size() - 1) + R"(,"state":null})",
       "invalid type: null, expected a string at line 1 column 139"},
      {tree, replaced(kTree, "[0.1,-0.2]", "[0.1]"), "invalid length 1, expected an array of length 2 at line 1 column 67"},
      {tree, replaced(kTree, "[0.1,-0.2]", "[1,2,3]"), "trailing characters at line 1 column 68"},
      {tree, replaced(kTree, "[0.1,-0.2]", "{}"), "invalid type: map, expected an array of length 2 at line 1 column 62"},
      {tree, replaced(kTree, R"({"x":1,"z":2})", R"({"x":1})"), "missing field `z` at line 1 column 46"},
      {tree, replaced(kTree, R"({"x":1,"z":2})", "[1,2.5]"),
       "invalid type: floating point `2.5`, expected i32 at line 1 column 45"},
      {tree, kTree.substr(0, kTree.size() - 1) + R"(,"yaw":2})", "duplicate field `yaw` at line 1 column 132"},
      {tree, replaced(kTree, R"("yaw":1.5)", R"("yaw":"1")"), "invalid type: string \"1\", expected f32 at line 1 column 82"},
      {tree, R"(["t1","oak",[1,2],[0.1,-0.2],1.5,1,0])",
       "invalid length 7, expected struct TreeInstance with 10 elements at line 1 column 37"},
      {tree, R"(["t1","oak",[1,2],[0.1,-0.2],1.5,1,0,0,"fallen",0.5,9])", "trailing characters at line 1 column 53"},
      {tree, R"(["t1","oak",[1,2],[0.1,-0.2],1.5,1,0,0,"fallen",0.5,])", "trailing comma at line 1 column 53"},
      {tree, kTree + " x", "trailing characters at line 1 column 129"},
      {tree, "{\n  \"tree_id\": \"t1\",\n  \"species\": 7\n}", "invalid type: integer `7`, expected a string at line 3 column 14"},
      {tree, R"("oak")", "invalid type: string \"oak\", expected struct TreeInstance at line 1 column 5"},
      {tree, "", "EOF while parsing a value at line 1 column 0"},
      {tree, "null", "invalid type: null, expected struct TreeInstance at line 1 column 4"},
      {tree, R"({"tile":[1,2],"yaw":1})", "missing field `tree_id` at line 1 column 22"},
      {tree, replaced(kTree, R"({"x":1,"z":2})", "[1]"),
       "invalid length 1, expected struct GridCoord with 2 elements at line 1 column 42"},
      {tree, replaced(kTree, R"({"x":1,"z":2})", R"("a")"),
       "invalid type: string \"a\", expected struct GridCoord at line 1 column 42"},
      {tree, replaced(kTree, R"("yaw":1.5)", R"("yaw":1e39)"), replaced(kTreeWritten, R"("yaw":1.5)", R"("yaw":null)")},
      {tree, replaced(kTree, R"("yaw":1.5)", R"("yaw":16777217)"),
       replaced(kTreeWritten, R"("yaw":1.5)", R"("yaw":16777216.0)")},

      {pile, kPile, kPileWritten},
      {pile, replaced(kPile, R"("quantity":3)", R"("quantity":-1)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 61"},
      {pile, replaced(kPile, R"("quantity":3)", R"("quantity":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 69"},
      {pile, replaced(kPile, R"("quantity":3)", R"("quantity":2.0)"),
       "invalid type: floating point `2.0`, expected u32 at line 1 column 62"},
      {pile, replaced(kPile, R"("quantity":3)", R"("quantity":"5")"),
       "invalid type: string \"5\", expected u32 at line 1 column 62"},
      {pile, replaced(kPile, R"([{"item_id":"stone","quantity":3},["wood",2]])", "{}"),
       "invalid type: map, expected a sequence at line 1 column 28"},
      {pile, replaced(kPile, "[1,2,3]", "[1,2]"), "invalid length 2, expected an array of length 3 at line 1 column 90"},
      {pile, replaced(kPile, R"(,"rotation_y":0.5)", ""), "missing field `rotation_y` at line 1 column 93"},
      {pile, replaced(kPile, R"(["wood",2])", R"(["wood"])"),
       "invalid length 1, expected struct ItemStack with 2 elements at line 1 column 70"},
      {pile, replaced(kPile, R"("quantity":3)", R"("quantity":2e0)"),
       "invalid type: floating point `2.0`, expected u32 at line 1 column 62"},
      {pile, replaced(kPile, R"(["wood",2])", "5"), "invalid type: integer `5`, expected struct ItemStack at line 1 column 63"},
      {pile, R"(["p",[]])", "invalid length 2, expected struct ItemPile with 4 elements at line 1 column 8"},
      {pile, "7", "invalid type: integer `7`, expected struct ItemPile at line 1 column 1"},
      {pile, R"({"item_pile_id":"p","items":[],"position":[0,0,0],"rotation_y":0})",
       R"({"item_pile_id":"p","items":[],"position":[0.0,0.0,0.0],"rotation_y":0.0})"},

      {character, R"({"character_id":"c"})", kCharacterDefaults},
      {character, R"(["c"])", kCharacterDefaults},
      {character, R"({"character_id":"c","stats":{},"skills":{},"inventory":[]})", kCharacterDefaults},
      {character, R"({"character_id":"c","stats":[]})", kCharacterDefaults},
      {character, R"({"character_id":"c","stats":{"hp":{"current":5,"maximum":10}}})",
       replaced(kCharacterDefaults, R"("hp":{"current":100.0,"maximum":100.0})", R"("hp":{"current":5.0,"maximum":10.0})")},
      {character, R"({"character_id":"c","skills":{"mining":{},"woodcutting":[],"mining":{"xp":2.5}}})",
       replaced(kCharacterDefaults, R"("skills":{})", R"("skills":{"mining":{"xp":2.5},"woodcutting":{"xp":0.0}})")},
      {character, R"({"character_id":"c","stats":{"hp":{"current":5}}})", "missing field `maximum` at line 1 column 47"},
      {character, R"({"character_id":"c","skills":[]})", "invalid type: sequence, expected a map at line 1 column 29"},
      {character, R"({"character_id":"c","inventory":null})", "invalid type: null, expected a sequence at line 1 column 36"},
      {character, R"({"character_id":5})", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {character, "[]", "invalid length 0, expected struct CharacterState with 5 elements at line 1 column 2"},
      {character, R"({"character_id":"c","position":[1,2]})",
       "invalid length 2, expected an array of length 3 at line 1 column 36"},
      {character, R"({"character_id":"c","character_id":"d"})", "duplicate field `character_id` at line 1 column 34"},
      {character, R"({"character_id":"c","position":[1,2,3,4]})", "trailing characters at line 1 column 39"},
      {character, R"({"character_id":"c","position":null})",
       "invalid type: null, expected an array of length 3 at line 1 column 35"},
      {character, R"({"character_id":"c","stats":"x"})",
       "invalid type: string \"x\", expected struct CharacterStats at line 1 column 31"},
      {character, R"({"character_id":"c","stats":{"hp":[5]}})",
       "invalid length 1, expected struct CharacterStatValue with 2 elements at line 1 column 37"},
      {character, R"({"character_id":"c","stats":{"hp":true}})",
       "invalid type: boolean `true`, expected struct CharacterStatValue at line 1 column 38"},
      {character, R"({"character_id":"c","skills":{"mining":5}})",
       "invalid type: integer `5`, expected struct CharacterSkill at line 1 column 40"},
      {character, R"({"character_id":"c","skills":null})", "invalid type: null, expected a map at line 1 column 33"},
      {character, R"(["c",[1,2,3],{"hp":[5,10]},{"mining":[1.5]},[["log",1]]])",
       R"({"character_id":"c","position":[1.0,2.0,3.0],"stats":{"hp":{"current":5.0,"maximum":10.0},"stamina":{"current":100.0,"maximum":100.0}},"skills":{"mining":{"xp":1.5}},"inventory":[{"item_id":"log","quantity":1}]})"},
  };
  // The case's input text is streamed into the failure message, so a failing entry can be found in
  // the table.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

// Written text has no whitespace and lists members in the order they are declared. Skills come out
// sorted by name, not in the order they were set.
TEST(Entities, WrittenTextIsCompactInDeclaredOrder) {
  CharacterState character;
  // The embedded quote is written escaped as \", and reading it back restores the id exactly.
  character.character_id = "c\"1";
  // Negative zero keeps its sign as -0.0, and 1e13 is written in exponent form as 1e+13.
  character.position = {1.5f, -0.0f, 1e13f};
  // 12.34f is written as 12.34, the short decimal that reads back to the same float, not its
  // longer exact expansion.
  character.stats.hp = {12.34f, 100.0f};
  character.skills["woodcutting"] = {0.1f};
  character.skills["mining"] = {3.0f};
  // The largest u32 quantity and an empty item id with quantity 0 are both written as they are,
  // and both read back.
  character.inventory = {{"stone", 4294967295u}, {"", 0}};
  EXPECT_EQ(encode_text(character),
            R"({"character_id":"c\"1","position":[1.5,-0.0,1e+13],"stats":{"hp":{"current":12.34,"maximum":100.0},"stamina":{"current":100.0,"maximum":100.0}},"skills":{"mining":{"xp":3.0},"woodcutting":{"xp":0.1}},"inventory":[{"item_id":"stone","quantity":4294967295},{"item_id":"","quantity":0}]})");
  // Reading the written text must give back a record equal to the original.
  EXPECT_EQ(decode_text<CharacterState>(encode_text(character)), character);

  // The jitter value -1e-7f is written as -1e-7, with no plus sign on a negative exponent.
  TreeInstance tree{"tree-000001", "birch", {-3, 40}, {0.32f, -1e-7f}, 6.2831855f, 1.1f, 0.05f, 3.0f, "fallen", 0.7f};
  EXPECT_EQ(encode_text(tree),
            R"({"tree_id":"tree-000001","species":"birch","tile":{"x":-3,"z":40},"jitter":[0.32,-1e-7],"yaw":6.2831855,"scale":1.1,"tilt_angle":0.05,"tilt_direction":3.0,"state":"fallen","fall_yaw":0.7})");
  EXPECT_EQ(decode_text<TreeInstance>(encode_text(tree)), tree);
}

// A chunk's corner heights are stored as a JSON array of i32 values, and its tile materials as an
// array of strings.
TEST(Entities, ChunkColumns) {
  EXPECT_EQ(encode_corner_heights(std::vector<std::int32_t>{1, -2, 0, 2147483647}), "[1,-2,0,2147483647]");
  EXPECT_EQ(encode_corner_heights({}), "[]");
  const std::vector<std::string> materials{"grass", "a\"b\n", "\xc3\xa9"};
  EXPECT_EQ(encode_tile_materials(materials), "[\"grass\",\"a\\\"b\\n\",\"\xc3\xa9\"]");
  EXPECT_EQ(decode_tile_materials(encode_tile_materials(materials)), materials);
  EXPECT_EQ(decode_corner_heights("[]"), std::vector<std::int32_t>{});
  // Whitespace around the array and after its commas is accepted.
  EXPECT_EQ(decode_corner_heights(" \n[1, -2]\n "), (std::vector<std::int32_t>{1, -2}));

  struct Fault { const char* text; const char* error; };
  // 2147483648 is one past the i32 maximum and -2147483649 is one below the minimum, so both are
  // refused as invalid values and not as wrong types.
  const Fault heights[] = {
      {"[1]x", "trailing characters at line 1 column 4"},
      {"[2147483648]", "invalid value: integer `2147483648`, expected i32 at line 1 column 11"},
      {"[1.5]", "invalid type: floating point `1.5`, expected i32 at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[-2147483649]", "invalid value: integer `-2147483649`, expected i32 at line 1 column 12"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& f : heights) EXPECT_EQ(decode_corner_heights(f.text).error().to_string(), f.error) << f.text;
  // One element of the wrong type refuses the whole materials list, and the place reported is that
  // element's.
  EXPECT_EQ(decode_tile_materials(R"(["a",1])").error().to_string(),
            "invalid type: integer `1`, expected a string at line 1 column 6");
}

// non_finite_field names the first float that is not finite, in the order the fields are declared,
// or returns nullopt when every float is finite.
TEST(Entities, NonFiniteFieldsAreNamedAndDoNotReadBack) {
  // jitter[1] is NaN, so the name reported carries the element's index.
  TreeInstance tree{"t", "oak", {0, 0}, {0.0f, kNan}, 0.0f, 1.0f, 0.0f, 0.0f, "standing", 0.0f};
  EXPECT_EQ(non_finite_field(tree), "jitter[1]");
  // The NaN was written as null, and reading refuses null for an f32, so this record cannot be
  // read back. The message field holds the error without its place.
  EXPECT_EQ(decode_text<TreeInstance>(encode_text(tree)).error().message, "invalid type: null, expected f32");
  tree.jitter[1] = 0.0f;
  EXPECT_EQ(non_finite_field(tree), std::nullopt);
  // Negative infinity counts as non-finite too.
  tree.fall_yaw = -kInf;
  EXPECT_EQ(non_finite_field(tree), "fall_yaw");

  ItemPile pile{"p", {{"stone", 1}}, {0.0f, 0.0f, 0.0f}, kInf};
  EXPECT_EQ(non_finite_field(pile), "rotation_y");

  CharacterState character;
  // A default character has only finite floats.
  EXPECT_EQ(non_finite_field(character), std::nullopt);
  character.skills["mining"] = {kNan};
  // A skill is named by a dotted path that includes its map key.
  EXPECT_EQ(non_finite_field(character), "skills.mining.xp");
  character.stats.hp.current = kInf;
  // Once both a stat and a skill are bad, the stat is reported, because stats are declared before
  // skills.
  EXPECT_EQ(non_finite_field(character), "stats.hp.current");
  character.position[1] = kNan;
  // position is declared first of all, so it is the name reported, ahead of the stat and the skill
  // that are still bad.
  EXPECT_EQ(non_finite_field(character), "position[1]");
  EXPECT_FALSE(decode_text<CharacterState>(encode_text(character)));
}

// The store refuses a record, or checks its text's UTF-8, only when the
// writer noted a float that is not finite or a string beyond ASCII: every
// float and every string of each record must be noted, wherever it sits,
// and the text must be the plain writer's.
TEST(Entities, TheWriterNotesNonFiniteFloatsAndStringsBeyondAscii) {
  // Each case builds one record, writes it through encode_text_noted, and gives the two flags the
  // notes must end with.
  struct NoteCase {
    const char* name;
    // The case lambdas capture nothing, so they convert to this plain function pointer.
    std::string (*text)(TextNotes&);
    bool non_finite;
    bool beyond_ascii;
  };
  // The "kept " prefix checks that the noted writer appends to the text and does not replace it.
  // The text after the prefix must equal what encode_text writes for the same record.
  static const auto note = [](const auto& record, TextNotes& notes) {
    std::string text = "kept ";
    encode_text_noted(text, record, notes);
    EXPECT_EQ(text, "kept " + encode_text(record));
    return text;
  };
  // The base records hold only finite floats and ASCII strings, so each case changes exactly one
  // field, or two in "both".
  static const auto character = [] {
    CharacterState c;
    c.character_id = "player-1";
    c.skills["mining"].xp = 2.5f;
    c.inventory = {{"stone", 3}, {"log", 1}};
    return c;
  };
  static const auto tree = [] {
    return TreeInstance{"t", "oak", {0, 0}, {0.5f, -0.5f}, 1.0f, 1.0f, 0.0f, 0.0f, "standing", 0.0f};
  };
  static const auto pile = [] { return ItemPile{"p", {{"stone", 1}}, {1.0f, 2.0f, 3.0f}, 0.5f}; };
  // Any byte at or above 0x80 sets beyond_ascii, even where the bytes are not valid UTF-8, as in
  // "\xff", "\xc0" and "\x80". Quote, backslash, newline, 0x01 and 0x7f are all ASCII, so their
  // escapes leave the flag clear.
  const NoteCase cases[] = {
      {"plain character", [](TextNotes& n) { return note(character(), n); }, false, false},
      {"plain tree", [](TextNotes& n) { return note(tree(), n); }, false, false},
      {"plain pile", [](TextNotes& n) { return note(pile(), n); }, false, false},
      {"position", [](TextNotes& n) { auto c = character(); c.position[2] = kNan; return note(c, n); }, true, false},
      {"stat", [](TextNotes& n) { auto c = character(); c.stats.stamina.maximum = -kInf; return note(c, n); }, true, false},
      {"skill", [](TextNotes& n) { auto c = character(); c.skills["mining"].xp = kInf; return note(c, n); }, true, false},
      {"jitter", [](TextNotes& n) { auto t = tree(); t.jitter[0] = kNan; return note(t, n); }, true, false},
      {"fall yaw", [](TextNotes& n) { auto t = tree(); t.fall_yaw = kInf; return note(t, n); }, true, false},
      {"pile rotation", [](TextNotes& n) { auto p = pile(); p.rotation_y = kNan; return note(p, n); }, true, false},
      {"character id", [](TextNotes& n) { auto c = character(); c.character_id = "jos\xc3\xa9"; return note(c, n); }, false, true},
      {"skill name", [](TextNotes& n) { auto c = character(); c.skills["\xff"].xp = 1.0f; return note(c, n); }, false, true},
      {"item id, last of the list", [](TextNotes& n) { auto c = character(); c.inventory[1].item_id = "caf\xc3\xa9 au lait"; return note(c, n); }, false, true},
      {"species", [](TextNotes& n) { auto t = tree(); t.species = "\xe2\x82\xac"; return note(t, n); }, false, true},
      {"tree state beside an escape", [](TextNotes& n) { auto t = tree(); t.state = "\"\xc0\n"; return note(t, n); }, false, true},
      {"pile item", [](TextNotes& n) { auto p = pile(); p.items[0].item_id = "\x80"; return note(p, n); }, false, true},
      {"escapes are ASCII", [](TextNotes& n) { auto c = character(); c.character_id = "a\"b\\c\n\x01\x7f"; return note(c, n); }, false, false},
      {"both", [](TextNotes& n) { auto c = character(); c.position[0] = kNan; c.inventory[0].item_id = "\xf0\x9f\x8c\xb2"; return note(c, n); }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh TextNotes, so a flag set by one case cannot carry into the next.
    TextNotes notes;
    // The returned text is discarded here because note has already compared it.
    c.text(notes);
    EXPECT_EQ(notes.non_finite, c.non_finite);
    EXPECT_EQ(notes.beyond_ascii, c.beyond_ascii);
  }
}

}  // namespace
}  // namespace orvel::protocol
