// Recipe definitions: the shipped file and the built-in recipe, every fault
// of a recipe content file in the order the checks run, lookups by exact id,
// and the registry that is set once.
#include "simulation/recipes.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "character_test_support.hpp"
#include "content_test_support.hpp"
#include "simulation/content_codec.hpp"

namespace orvel::simulation {
namespace {

using testing::ContentFault;
using testing::file_text;
using FaultCase = ContentFault;

// Path of the recipe file in the source tree, built from the ORVEL_SOURCE_DIR macro.
const std::string kShippedRecipes = std::string(ORVEL_SOURCE_DIR) + "/content/recipes.json";

// A recipe `id` with one log in and one plank out, the given members added
// (or replacing those of the same key, which come later in the text).
std::string recipe(const std::string& id, const std::string& members = "") {
  // Members are appended after outputs, so a repeated key such as inputs lands after the default
  // one; the reader then reports a duplicate field, as the duplicate_inputs case shows. An empty
  // members string adds no comma.
  return R"({"id":")" + id + R"(","display_name":"R","inputs":[{"item_id":"log","quantity":1}],)" +
         R"("outputs":[{"item_id":"plank","quantity":2}])" + (members.empty() ? "" : "," + members) + "}";
}

// The recipes as one list.
std::string recipe_list(std::initializer_list<std::string> recipes) {
  // The comma goes before every element but the first: the text is only "[" until an element is
  // appended, so size() > 1 means one is already there. No elements give "[]".
  std::string text = "[";
  for (const std::string& element : recipes) {
    if (text.size() > 1) text.push_back(',');
    text.append(element);
  }
  text.push_back(']');
  return text;
}

// The file on disk must match builtin_recipes_json() byte for byte, and loading it reports one
// recipe.
TEST(RecipeContent, ShippedFileIsTheBuiltInListAndLoads) {
  EXPECT_EQ(file_text(kShippedRecipes), builtin_recipes_json());
  RecipeRegistry registry;
  auto loaded = registry.load(kShippedRecipes);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, 1u);
}

// A fresh registry that was never loaded serves the built-in list of one recipe, whose client form
// is checked field by field: id, name, description, tool, inputs, outputs and an 8-second
// duration.
TEST(RecipeContent, BuiltInRecipeInClientForm) {
  RecipeRegistry registry;
  ASSERT_EQ(registry.all().size(), 1u);
  EXPECT_EQ(recipe_definition_dto(registry.all()[0]),
            (protocol::RecipeDefinitionDto{"shaft", "Shaft", "Carve a straight wooden shaft from a log.",
                                           "carving_knife", {{"log", 1}}, {{"shaft", 1}}, 8.0f}));
  // The global registry, never loaded in this program, serves the same list.
  EXPECT_EQ(recipe_definitions_for_client(), std::vector{recipe_definition_dto(registry.all()[0])});
}

// Each parameter carries a case name, the content text and the first fault expected from
// parse_recipe_definitions; an empty message marks text that must parse.
class RecipeFaults : public ::testing::TestWithParam<ContentFault> {};

TEST_P(RecipeFaults, ReportsTheFirstFault) { expect_first_fault(parse_recipe_definitions, GetParam()); }

// Cases follow the order of the checks: reader errors first, with line and column, then recipe
// checks in turn (id, display name, duplicate id, inputs present, outputs present, duration, input
// entries, output entries, tool). Names with before or after put two faults in one recipe to show
// which wins; negative_duration_before_entries has a zero-quantity input and duration −1, and the
// duration is reported. The id written as backslash-t and a space becomes a JSON tab and space, so
// it is blank, as is a tool of one ideographic space. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Table, RecipeFaults,
    ::testing::Values(
        // The reader.
        FaultCase{"object", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        FaultCase{"byte_order_mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        FaultCase{"missing_display_name", R"([{"id":"plank"}])", "missing field `display_name` at line 1 column 15"},
        FaultCase{"duplicate_inputs", recipe_list({recipe("plank", R"("inputs":[])")}),
                  "duplicate field `inputs` at line 1 column 129"},
        FaultCase{"item_without_quantity", R"([{"id":"p","display_name":"P","inputs":[{"item_id":"log"}]}])",
                  "missing field `quantity` at line 1 column 57"},
        FaultCase{"item_short_array", R"([{"id":"p","display_name":"P","inputs":[["log"]]}])",
                  "invalid length 1, expected struct RecipeItem with 2 elements at line 1 column 47"},
        FaultCase{"recipe_short_array", R"([["p"]])",
                  "invalid length 1, expected struct RecipeDefinition with 7 elements at line 1 column 6"},
        FaultCase{"quantity_fraction", R"([{"id":"p","display_name":"P","inputs":[{"item_id":"log","quantity":0.5}]}])",
                  "invalid type: floating point `0.5`, expected u32 at line 1 column 71"},
        FaultCase{"tool_number", recipe_list({recipe("plank", R"("required_tool":7)")}),
                  "invalid type: integer `7`, expected a string at line 1 column 138"},
        // The checks, recipe by recipe.
        FaultCase{"blank_id", recipe_list({recipe("\\t ")}), "recipe definition id cannot be empty"},
        FaultCase{"capital_id", recipe_list({recipe("Plank")}),
                  "recipe definition id must already be normalized: Plank"},
        FaultCase{"blank_display_name", R"([{"id":"plank","display_name":"  "}])",
                  "recipe definition plank is missing display_name"},
        FaultCase{"duplicate_before_inputs", recipe_list({recipe("plank"), R"({"id":"plank","display_name":"P"})"}),
                  "duplicate recipe definition id: plank"},
        FaultCase{"no_inputs_before_duration", R"([{"id":"plank","display_name":"P","duration_seconds":0}])",
                  "recipe definition plank has no inputs"},
        FaultCase{"no_outputs", R"([{"id":"plank","display_name":"P","inputs":[["log",1]],"duration_seconds":0}])",
                  "recipe definition plank has no outputs"},
        FaultCase{"zero_duration", recipe_list({recipe("plank", R"("duration_seconds":0)")}),
                  "recipe definition plank must have positive duration_seconds"},
        FaultCase{"negative_duration_before_entries",
                  R"([{"id":"plank","display_name":"P","inputs":[{"item_id":"log","quantity":0}],"outputs":[["plank",1]],"duration_seconds":-1}])",
                  "recipe definition plank must have positive duration_seconds"},
        // Beyond the float range it reads as infinite.
        FaultCase{"overflowing_duration", recipe_list({recipe("plank", R"("duration_seconds":1e39)")}),
                  "recipe definition plank has duration_seconds too large for a 32-bit float"},
        FaultCase{"negative_overflowing_duration", recipe_list({recipe("plank", R"("duration_seconds":-1e39)")}),
                  "recipe definition plank must have positive duration_seconds"},
        FaultCase{"blank_input_id",
                  R"([{"id":"plank","display_name":"P","inputs":[{"item_id":"log","quantity":1},{"item_id":"  ","quantity":0}],"outputs":[["plank",1]]}])",
                  "recipe definition plank has empty input item id"},
        FaultCase{"zero_output_quantity",
                  R"([{"id":"plank","display_name":"P","inputs":[["log",1]],"outputs":[["plank",0],["",1]]}])",
                  "recipe definition plank has zero quantity output"},
        FaultCase{"inputs_before_outputs",
                  R"([{"id":"plank","display_name":"P","inputs":[["log",0]],"outputs":[["",1]]}])",
                  "recipe definition plank has zero quantity input"},
        FaultCase{"blank_tool_after_entries",
                  R"([{"id":"plank","display_name":"P","inputs":[["log",1]],"outputs":[["",1]],"required_tool":" "}])",
                  "recipe definition plank has empty output item id"},
        FaultCase{"blank_tool", recipe_list({recipe("plank", R"("required_tool":"\u3000")")}),
                  "recipe definition plank has empty required_tool"},
        // What passes.
        FaultCase{"empty_list", "[]", ""},
        FaultCase{"capital_item_id", R"([{"id":"p","display_name":"P","inputs":[["LOG",1]],"outputs":[["Nothing",1]]}])",
                  ""},
        FaultCase{"null_tool", recipe_list({recipe("plank", R"("required_tool":null)")}), ""},
        FaultCase{"largest_float_duration", recipe_list({recipe("plank", R"("duration_seconds":3.4028235e38)")}), ""},
        FaultCase{"array_form", R"([["plank","Plank","",null,[["log",1]],[{"item_id":"plank","quantity":2}],2.5]])",
                  ""},
        FaultCase{"shipped", std::string(builtin_recipes_json()), ""}),
    [](const auto& test) { return test.param.name; });

// Only the recipe id must be normalized: display names, item ids and tools keep their spaces and
// capitals, the largest 32-bit quantity 4294967295 is kept, and 3e38 fits a float. The second
// recipe, in array form with six elements, has no duration and gets 1.0, and its null tool reads
// as none.
TEST(RecipeContent, RecipesAreKeptAsWritten) {
  auto parsed = parse_recipe_definitions(
      R"([{"id":"plank","display_name":" Plank ","inputs":[[" Log ",1]],"outputs":[["plank",4294967295]],"required_tool":"Saw","duration_seconds":3e38},)"
      R"(["beam","Beam","",null,[["plank",2]],[["beam",1]]]])");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0], (RecipeDefinition{"plank", " Plank ", "", "Saw", {{" Log ", 1}}, {{"plank", 4294967295u}},
                                            3e38f}));
  EXPECT_EQ((*parsed)[1].duration_seconds, 1.0f);
  EXPECT_FALSE((*parsed)[1].required_tool);
}

// Lookup matches the id string exactly, with no case folding or trimming, and the pointer it
// returns addresses the entry in all().
TEST(RecipeRegistry, FindsByExactIdOnly) {
  RecipeRegistry registry;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"shaft", true}, {"Shaft", false}, {" shaft", false}, {"shaft ", false}, {"shafts", false}, {"", false}};
  for (const auto& [id, found] : cases) EXPECT_EQ(registry.find(id) != nullptr, found) << id;
  EXPECT_EQ(registry.find("shaft"), &registry.all()[0]);
}

// A load that fails, for a missing file or a faulty recipe, leaves the registry unset, so a later
// load can still succeed. The first success, even of an empty list, sets it for good: a further
// load is refused and install returns false.
TEST(RecipeRegistry, IsSetOnce) {
  testing::TempDir dir;
  const std::string empty = dir.file("empty.json");
  std::ofstream(empty) << "[]";
  const std::string bad = dir.file("bad.json");
  std::ofstream(bad) << recipe_list({recipe("Plank")});

  RecipeRegistry registry;
  // The error is the system's text for a missing file.
  EXPECT_EQ(registry.load(dir.file("missing.json")).error(), "No such file or directory");
  EXPECT_EQ(registry.load(bad).error(), "recipe definition id must already be normalized: Plank");
  // An empty list is a valid file: nothing to craft, nothing found.
  ASSERT_EQ(registry.load(empty), 0u);
  EXPECT_TRUE(registry.all().empty());
  EXPECT_EQ(registry.find("shaft"), nullptr);
  EXPECT_EQ(registry.load(kShippedRecipes).error(), "recipe definitions already initialized");
  EXPECT_FALSE(registry.install({}));
}

// A read before any load fixes the built-in list, so the later load of another file is refused and
// its plank recipe never appears.
TEST(RecipeRegistry, AReadBeforeTheLoadSetsTheBuiltInList) {
  testing::TempDir dir;
  const std::string other = dir.file("recipes.json");
  std::ofstream(other) << recipe_list({recipe("plank")});
  RecipeRegistry registry;
  ASSERT_NE(registry.find("shaft"), nullptr);
  EXPECT_EQ(registry.load(other).error(), "recipe definitions already initialized");
  EXPECT_EQ(registry.find("plank"), nullptr);
}

// The global registry is reset at both ends so this test starts clean and leaves no set list
// behind for others. The free functions load and find through it, and a second load is refused as
// for any registry.
TEST(RecipeRegistry, GlobalLoadThenReads) {
  RecipeRegistry::global().reset_for_testing();
  EXPECT_EQ(load_recipe_definitions(kShippedRecipes), 1u);
  ASSERT_NE(find_recipe_definition("shaft"), nullptr);
  EXPECT_EQ(find_recipe_definition("shaft")->duration_seconds, 8.0f);
  EXPECT_EQ(load_recipe_definitions(kShippedRecipes).error(), "recipe definitions already initialized");
  RecipeRegistry::global().reset_for_testing();
}

}  // namespace
}  // namespace orvel::simulation
