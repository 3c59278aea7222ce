// Item definitions: the shipped file and the built-in list, every fault of
// an item content file in the order the checks run, lookups by id and alias,
// and the registry that is set once.
#include "simulation/items.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "character_test_support.hpp"
#include "content_test_support.hpp"
#include "simulation/content_codec.hpp"

namespace orvel::simulation {
namespace {

using testing::ContentFault;
using testing::file_text;
using testing::write_file;
using FaultCase = ContentFault;

// The build supplies ORVEL_SOURCE_DIR, so the test reads the shipped file where it lies in the
// source tree.
const std::string kShippedItems = std::string(ORVEL_SOURCE_DIR) + "/content/items.json";

// A list holding the ten required items in their plainest form, then the
// given definitions.
std::string with_required(const std::vector<std::string>& extra, const std::vector<std::string>& leave_out = {}) {
  // Builds the JSON text of an array: every required id in kRequiredItemIds order as an object
  // with display_name "x", except those in leave_out, then extra as given. The first flag puts
  // ",\n" only between elements, so with_required({}) yields the ten objects and no trailing
  // comma.
  std::string text = "[";
  bool first = true;
  const auto add = [&](const std::string& element) {
    if (!first) text += ",\n";
    first = false;
    text += element;
  };
  for (std::string_view id : kRequiredItemIds) {
    if (std::ranges::find(leave_out, std::string(id)) != leave_out.end()) continue;
    add(R"({"id":")" + std::string(id) + R"(","display_name":"x"})");
  }
  for (const std::string& element : extra) add(element);
  return text + "]";
}

// The shipped file must match builtin_items_json() byte for byte, and loading it reports 10
// definitions kept in kRequiredItemIds order.
TEST(ItemContent, ShippedFileIsTheBuiltInListAndLoads) {
  EXPECT_EQ(file_text(kShippedItems), builtin_items_json());
  ItemRegistry registry;
  auto loaded = registry.load(kShippedItems);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, 10u);
  ASSERT_EQ(registry.all().size(), std::size(kRequiredItemIds));
  for (std::size_t i = 0; i < registry.all().size(); ++i) EXPECT_EQ(registry.all()[i].id, kRequiredItemIds[i]);
}

// Index 4 is the torch, the only one of the ten that is equippable and carries an equip scene
// path, which the loop below checks for every other index.
TEST(ItemContent, BuiltInListInClientForm) {
  ItemRegistry registry;  // read before any load: the built-in list
  std::vector<protocol::ItemDefinitionDto> dtos;
  for (const ItemDefinition& definition : registry.all()) dtos.push_back(item_definition_dto(definition));
  ASSERT_EQ(dtos.size(), 10u);
  EXPECT_EQ(dtos[0], (protocol::ItemDefinitionDto{"shovel", "Shovel", "A basic digging tool.", 1, 2.0f, false, {}}));
  EXPECT_EQ(dtos[4], (protocol::ItemDefinitionDto{"torch", "Torch", "A handheld light source.", 1, 1.0f, true,
                                                  "res://scenes/components/items/torch.tscn"}));
  EXPECT_EQ(dtos[9], (protocol::ItemDefinitionDto{"rock_shards", "Rock Shards", "Broken pieces of mined rock.", 64,
                                                  25.0f, false, {}}));
  for (std::size_t i = 0; i < dtos.size(); ++i) {
    if (i != 4) {
      EXPECT_FALSE(dtos[i].equip_scene_path) << dtos[i].item_id;
    }
  }
  // rock_shards keeps its five aliases in the order written; lookups through them are checked in
  // FindsByIdAndAlias.
  EXPECT_EQ(registry.all()[9].aliases,
            (std::vector<std::string>{"rock", "rocks", "rock_piece", "rock_pieces", "rock_shard"}));
  // The global registry, never loaded in this program, serves the same list.
  EXPECT_EQ(item_definitions_for_client(), dtos);
}

// Parameterised over ContentFault; each case's name becomes its test name through the lambda at
// the end of the instantiation.
class ItemFaults : public ::testing::TestWithParam<ContentFault> {};

// Each case gives the file text and the first error expected, an empty message meaning the text
// parses. The table shows reader errors (type, range, field count) come before any definition
// check, a definition's own checks come before the duplicate check (duplicate_id_blank_name
// reports the blank name) and before the required-id check (check_before_required), and a missing
// required id is reported as log though dirt is missing too. Elements may be objects or arrays of
// at most eight positional fields.
TEST_P(ItemFaults, ReportsTheFirstFault) { expect_first_fault(parse_item_definitions, GetParam()); }

// In the order the reader and the checks meet them.
INSTANTIATE_TEST_SUITE_P(
    Table, ItemFaults,
    ::testing::Values(
        // The reader.
        FaultCase{"object", R"({"id":"log"})", "invalid type: map, expected a sequence at line 1 column 0"},
        FaultCase{"byte_order_mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        FaultCase{"trailing", "[] x", "trailing characters at line 1 column 4"},
        FaultCase{"missing_id", R"([{"display_name":"Log"}])", "missing field `id` at line 1 column 23"},
        FaultCase{"missing_display_name", R"([{"id":"log"}])", "missing field `display_name` at line 1 column 13"},
        FaultCase{"duplicate_field", R"([{"id":"log","id":"log","display_name":"Log"}])",
                  "duplicate field `id` at line 1 column 17"},
        FaultCase{"null_display_name", R"([{"id":"log","display_name":null}])",
                  "invalid type: null, expected a string at line 1 column 32"},
        FaultCase{"max_stack_fraction", R"([{"id":"log","display_name":"Log","max_stack":1.5}])",
                  "invalid type: floating point `1.5`, expected u32 at line 1 column 49"},
        FaultCase{"max_stack_exponent", R"([{"id":"log","display_name":"Log","max_stack":1e2}])",
                  "invalid type: floating point `100.0`, expected u32 at line 1 column 49"},
        FaultCase{"max_stack_negative", R"([{"id":"log","display_name":"Log","max_stack":-1}])",
                  "invalid value: integer `-1`, expected u32 at line 1 column 48"},
        FaultCase{"max_stack_too_large", R"([{"id":"log","display_name":"Log","max_stack":4294967296}])",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 56"},
        FaultCase{"short_array", R"([["log"]])",
                  "invalid length 1, expected struct ItemDefinition with 8 elements at line 1 column 8"},
        FaultCase{"long_array", R"([["log","Log","",1,1,false,null,[],5]])", "trailing characters at line 1 column 36"},
        FaultCase{"equippable_number", R"([{"id":"log","display_name":"Log","equippable":1}])",
                  "invalid type: integer `1`, expected a boolean at line 1 column 48"},
        FaultCase{"aliases_not_list", R"([{"id":"log","display_name":"Log","aliases":"logs"}])",
                  "invalid type: string \"logs\", expected a sequence at line 1 column 50"},
        // The checks, definition by definition.
        FaultCase{"empty_list", "[]", "item definitions cannot be empty"},
        FaultCase{"blank_id", with_required({R"({"id":"   ","display_name":"x"})"}),
                  "item definition id cannot be empty"},
        FaultCase{"capital_id", with_required({R"({"id":"Plank","display_name":"x"})"}),
                  "item definition id must already be normalized: Plank"},
        FaultCase{"spaced_id", with_required({R"({"id":" plank","display_name":"x"})"}),
                  "item definition id must already be normalized:  plank"},
        FaultCase{"dash_id", with_required({R"({"id":"oak-plank","display_name":"x"})"}),
                  "item definition id must already be normalized: oak-plank"},
        FaultCase{"blank_display_name", with_required({R"({"id":"plank","display_name":" \t\u3000"})"}),
                  "item definition plank is missing display_name"},
        FaultCase{"zero_max_stack", with_required({R"({"id":"plank","display_name":"x","max_stack":0})"}),
                  "item definition plank must have max_stack > 0"},
        FaultCase{"duplicate_id", with_required({R"({"id":"log","display_name":"Logs"})"}),
                  "duplicate item definition id: log"},
        FaultCase{"duplicate_id_blank_name", with_required({R"({"id":"log","display_name":" "})"}),
                  "item definition log is missing display_name"},
        FaultCase{"blank_alias", with_required({R"({"id":"plank","display_name":"x","aliases":["planks","  "]})"}),
                  "item definition plank has empty alias"},
        FaultCase{"alias_repeats_id_in_capitals",
                  with_required({R"({"id":"plank","display_name":"x","aliases":["PLANK"]})"}),
                  "item definition plank repeats id as alias"},
        FaultCase{"alias_repeats_id_with_spaces",
                  with_required({R"({"id":"plank","display_name":"x","aliases":[" plank "]})"}),
                  "item definition plank repeats id as alias"},
        FaultCase{"check_before_required", with_required({R"({"id":"Plank","display_name":"x"})"}, {"log"}),
                  "item definition id must already be normalized: Plank"},
        FaultCase{"required_missing", with_required({}, {"log", "dirt"}), "required item definition missing: log"},
        // What passes.
        FaultCase{"inner_space_id", with_required({R"({"id":"oak plank","display_name":"x"})"}), ""},
        FaultCase{"non_ascii_capital_id", with_required({R"({"id":"Äxe","display_name":"x"})"}), ""},
        FaultCase{"dash_alias", with_required({R"({"id":"plank","display_name":"x","aliases":["-"]})"}), ""},
        FaultCase{"alias_of_other_item", with_required({R"({"id":"plank","display_name":"x","aliases":["log"]})"}),
                  ""},
        FaultCase{"unknown_keys", with_required({R"({"id":"plank","colour":[1,{"a":null}],"display_name":"x"})"}), ""},
        FaultCase{"odd_weights", with_required({R"({"id":"plank","display_name":"x","weight_kg":-1e39})"}), ""},
        FaultCase{"array_form", with_required({R"(["plank","Plank","",3,1.5,true,null,["planks"]])"}), ""},
        FaultCase{"shipped", std::string(builtin_items_json()), ""}),
    [](const auto& test) { return test.param.name; });

// Parsing keeps text as written: display_name keeps its spaces, aliases keep capitals and spaces,
// and a weight of 1e39, beyond float range, becomes infinity. The array form may stop after five
// fields with the rest defaulted, and an object without max_stack gets 1. The extras sit at
// indices 10 and 11, after the ten required.
TEST(ItemContent, DefinitionsAreKeptAsWritten) {
  auto parsed = parse_item_definitions(
      with_required({R"(["plank"," Plank ","",3,1e39])", R"({"id":"beam","display_name":"Beam","aliases":[" BEAMS "]})"}));
  ASSERT_TRUE(parsed) << parsed.error();
  const ItemDefinition& plank = (*parsed)[10];
  EXPECT_EQ(plank, (ItemDefinition{"plank", " Plank ", "", 3, std::numeric_limits<float>::infinity(), false, {}, {}}));
  EXPECT_EQ((*parsed)[11].max_stack, 1u);
  EXPECT_EQ((*parsed)[11].aliases, std::vector<std::string>{" BEAMS "});
}

// normalize_content_id trims Unicode white space from both ends, lowers ASCII letters only and
// turns '-' into '_', leaving inner spaces and malformed bytes alone; text that is all white space
// becomes empty.
TEST(ItemContent, NormalizeContentId) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Carving-Knife\t\n", "carving_knife"},
      {"\u3000log\u00A0\u2029", "log"},       // Unicode white space at both ends
      {"\u200Blog", "\u200Blog"},             // a zero-width space is no white space
      {"oak Plank", "oak plank"},             // inner spaces stay
      {"ÄXE", "Äxe"},                         // only ASCII letters are lowered
      {"-", "_"},
      {"\u00A0 \u2003", ""},
      {"\xFF ", "\xFF"},                      // malformed bytes are kept, white space after them trimmed
      {" \xE2\x80", "\xE2\x80"},              // a cut-off sequence is not white space
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_content_id(text), expected) << text;
}

// find normalizes the key, then matches ids and aliases, so "CARVING-KNIFE" reaches carving_knife;
// "carving knife" fails because the inner space survives, and blank keys find nothing.
TEST(ItemContent, FindsByIdAndAlias) {
  ItemRegistry registry;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"carving_knife", "carving_knife"},  {"CARVING-KNIFE", "carving_knife"}, {"KNIFE", "carving_knife"},
      {"  carving_knives ", "carving_knife"}, {"rock", "rock_shards"},       {"Rock-Shard", "rock_shards"},
      {"\u3000Torches", "torch"},          {"Log", "log"},                   {"plank", std::nullopt},
      {"", std::nullopt},                  {"   ", std::nullopt},            {"carving knife", std::nullopt},
  };
  for (const auto& [key, expected] : cases) {
    const auto found = registry.find(key);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, expected) << key;
  }
  const auto torch = registry.find("torch");
  ASSERT_TRUE(torch);
  // find returns a definition equal to the registry's entry at index 4.
  EXPECT_EQ(*torch, registry.all()[4]);
}

// Lookup walks definitions in list order and the first whose id or alias matches wins: plank's
// alias "Beam" normalizes to "beam" and shadows the later item with that id.
TEST(ItemContent, AnEarlierAliasWinsOverALaterId) {
  auto list = parse_item_definitions(
      with_required({R"({"id":"plank","display_name":"x","aliases":["Beam"]})", R"({"id":"beam","display_name":"y"})"}));
  ASSERT_TRUE(list) << list.error();
  ItemRegistry registry;
  ASSERT_TRUE(registry.install(std::move(*list)));
  EXPECT_EQ(registry.find("beam")->id, "plank");
  // Ids not shadowed by an alias still resolve to their own definition.
  EXPECT_EQ(registry.find("shovel")->id, "shovel");
}

// Every failed load leaves the registry unset, so the later good load still succeeds. The errors
// come from the file system, the UTF-8 check, the reader (a byte order mark is not skipped) and
// the definition checks; dir.file("") names the directory itself. After the good load, both load
// and install are refused and the list stays at 10.
TEST(ItemRegistry, IsSetOnce) {
  testing::TempDir dir;
  const std::string bad_utf8 = dir.file("bad_utf8.json");
  write_file(bad_utf8, "[{\"id\":\"log\",\"display_name\":\"L\xC3\x28g\"}]");
  const std::string with_mark = dir.file("with_mark.json");
  write_file(with_mark, "\xEF\xBB\xBF" + std::string(builtin_items_json()));
  const std::string empty = dir.file("empty.json");
  write_file(empty, "[]");

  ItemRegistry registry;
  // Failures leave it unset.
  EXPECT_EQ(registry.load(dir.file("missing.json")).error(), "No such file or directory");
  EXPECT_EQ(registry.load(dir.file("")).error(), "Is a directory");
  EXPECT_EQ(registry.load(bad_utf8).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(registry.load(with_mark).error(), "expected value at line 1 column 1");
  EXPECT_EQ(registry.load(empty).error(), "item definitions cannot be empty");
  // The first good load sets it; a second fails and changes nothing.
  ASSERT_EQ(registry.load(kShippedItems), 10u);
  // The same file is refused the second time, so a repeated load is never a way to refresh the
  // list.
  EXPECT_EQ(registry.load(kShippedItems).error(), "item definitions already initialized");
  EXPECT_FALSE(registry.install({}));
  EXPECT_EQ(registry.all().size(), 10u);
}

// The first read fixes the built-in list, after which a load counts as a second set and is
// refused, so plank never appears.
TEST(ItemRegistry, AReadBeforeTheLoadSetsTheBuiltInList) {
  testing::TempDir dir;
  const std::string one_more = dir.file("items.json");
  write_file(one_more, with_required({R"({"id":"plank","display_name":"Plank"})"}));
  ItemRegistry registry;
  EXPECT_EQ(registry.find("knife")->id, "carving_knife");
  EXPECT_EQ(registry.load(one_more).error(), "item definitions already initialized");
  EXPECT_FALSE(registry.find("plank"));
  EXPECT_EQ(registry.all().size(), 10u);
}

// reset_for_testing before and after keeps the process-wide registry unset around this test, as
// the other tests here expect.
TEST(ItemRegistry, GlobalLoadThenReads) {
  ItemRegistry::global().reset_for_testing();
  EXPECT_EQ(load_item_definitions(kShippedItems), 10u);
  EXPECT_EQ(find_item_definition("Wood-Logs")->id, "log");
  EXPECT_EQ(item_definitions_for_client().size(), 10u);
  EXPECT_EQ(load_item_definitions(kShippedItems).error(), "item definitions already initialized");
  ItemRegistry::global().reset_for_testing();
}

// Four reader threads race one installer on a fresh registry each round, and the jthreads join
// when the inner block ends. Whichever comes first decides the list once: every reader must get
// the same vector address as a read afterwards, with 11 definitions if the install won and the
// built-in 10 if a read did. Twenty rounds vary the interleaving.
TEST(ItemRegistry, ConcurrentFirstReadsAndASetterAgreeOnOneList) {
  for (int round = 0; round < 20; ++round) {
    ItemRegistry registry;
    auto custom = parse_item_definitions(with_required({R"({"id":"plank","display_name":"Plank"})"}));
    ASSERT_TRUE(custom);
    std::vector<const std::vector<ItemDefinition>*> seen(4, nullptr);
    bool installed = false;
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &registry.all(); });
      // custom is moved only inside this thread; the readers never touch it.
      threads.emplace_back([&] { installed = registry.install(std::move(*custom)); });
    }
    for (const auto* list : seen) EXPECT_EQ(list, &registry.all());
    EXPECT_EQ(registry.all().size(), installed ? 11u : 10u);
  }
}

}  // namespace
}  // namespace orvel::simulation
