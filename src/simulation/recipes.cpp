// Recipe definitions: the checks of a recipe list, and the recipe registry.
#include "simulation/recipes.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "simulation/content_records.hpp"
#include "simulation/items.hpp"
#include "support/utf8.hpp"

namespace orvel::simulation {

namespace {

// Inputs and outputs get the same checks; `kind` only names them in the message. An item id only
// has to be non-empty once normalised. It need not be normalised itself, and it is not looked up
// among the item definitions.
std::expected<void, std::string> check_entries(const std::string& id, std::span<const RecipeItem> entries,
                                               std::string_view kind) {
  for (const RecipeItem& entry : entries) {
    if (normalize_content_id(entry.item_id).empty()) {
      return std::unexpected("recipe definition " + id + " has empty " + std::string(kind) + " item id");
    }
    // Quantity is unsigned, so zero is the only count refused.
    if (entry.quantity == 0) {
      return std::unexpected("recipe definition " + id + " has zero quantity " + std::string(kind));
    }
  }
  return {};
}

// The id, name and duplicate checks run in the same order as for items, then the recipe's own
// fields; the first failing test gives the message.
std::expected<void, std::string> check_recipe(const RecipeDefinition& recipe,
                                              std::span<const RecipeDefinition> earlier) {
  const std::string normalized = normalize_content_id(recipe.id);
  const std::string& id = recipe.id;
  if (normalized.empty()) return std::unexpected(std::string("recipe definition id cannot be empty"));
  if (normalized != id) return std::unexpected("recipe definition id must already be normalized: " + id);
  if (trim_white_space(recipe.display_name).empty()) {
    return std::unexpected("recipe definition " + id + " is missing display_name");
  }
  if (std::ranges::any_of(earlier, [&](const RecipeDefinition& other) { return other.id == id; })) {
    return std::unexpected("duplicate recipe definition id: " + id);
  }
  if (recipe.inputs.empty()) return std::unexpected("recipe definition " + id + " has no inputs");
  if (recipe.outputs.empty()) return std::unexpected("recipe definition " + id + " has no outputs");
  // Written as a negated greater-than so NaN fails too, since every comparison with NaN is false.
  // Zero and negative zero fail as well; positive infinity passes here and is caught by the next
  // test.
  if (!(recipe.duration_seconds > 0.0f)) {
    return std::unexpected("recipe definition " + id + " must have positive duration_seconds");
  }
  // A number beyond the float range reads as infinite, which no message can
  // carry (action_started would say null).
  if (!std::isfinite(recipe.duration_seconds)) {
    return std::unexpected("recipe definition " + id + " has duration_seconds too large for a 32-bit float");
  }
  // The inner result is returned as it is, so the message names which kind of entry was faulty.
  if (auto inputs = check_entries(id, recipe.inputs, "input"); !inputs) return inputs;
  if (auto outputs = check_entries(id, recipe.outputs, "output"); !outputs) return outputs;
  // An absent tool is allowed, but one given as an empty or blank string is refused. The tool is
  // not checked against item ids.
  if (recipe.required_tool && normalize_content_id(*recipe.required_tool).empty()) {
    return std::unexpected("recipe definition " + id + " has empty required_tool");
  }
  return {};
}

// Item ids are copied as written, not normalised, in entry order.
std::vector<protocol::ItemStack> as_stacks(std::span<const RecipeItem> entries) {
  std::vector<protocol::ItemStack> stacks;
  stacks.reserve(entries.size());
  for (const RecipeItem& entry : entries) stacks.push_back({entry.item_id, entry.quantity});
  return stacks;
}

}  // namespace

// There is no non-empty or required-id check here, so an empty list is accepted as is.
std::expected<std::vector<RecipeDefinition>, std::string> parse_recipe_definitions(std::string_view text) {
  auto list = decode_content_list<RecipeDefinition>(text);
  if (!list) return list;
  const std::span<const RecipeDefinition> all(*list);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each recipe is checked against the recipes before it, as for items.
    if (auto checked = check_recipe(all[i], all.first(i)); !checked) return std::unexpected(std::move(checked.error()));
  }
  return list;
}

protocol::RecipeDefinitionDto recipe_definition_dto(const RecipeDefinition& recipe) {
  // Positional initialisation: the order must follow RecipeDefinitionDto's members.
  return protocol::RecipeDefinitionDto{recipe.id,           recipe.display_name,     recipe.description,
                                       recipe.required_tool, as_stacks(recipe.inputs), as_stacks(recipe.outputs),
                                       recipe.duration_seconds};
}

namespace {
// Gives the generic registry its recipe parser, the built-in recipe text, and its two messages:
// one for a second initialisation and one for a built-in list that fails its checks.
constexpr ContentKind<RecipeDefinition> kRecipeContent{parse_recipe_definitions, builtin_recipes_json,
                                                       "recipe definitions already initialized",
                                                       "compiled default recipe definitions must be valid"};
}  // namespace

RecipeRegistry::RecipeRegistry() noexcept : ContentRegistry(kRecipeContent) {}

RecipeRegistry& RecipeRegistry::global() {
  // Built once, on the first call, with thread-safe initialisation.
  static RecipeRegistry registry;
  return registry;
}

// Returns a pointer into the registry's own vector, not a copy. In a list that passed
// parse_recipe_definitions, duplicate ids were refused, so there is at most one match.
const RecipeDefinition* RecipeRegistry::find(std::string_view id) {
  for (const RecipeDefinition& recipe : all()) {
    if (recipe.id == id) return &recipe;
  }
  return nullptr;
}

std::expected<std::size_t, std::string> load_recipe_definitions(const std::string& path) {
  return RecipeRegistry::global().load(path);
}

const RecipeDefinition* find_recipe_definition(std::string_view id) { return RecipeRegistry::global().find(id); }

std::vector<protocol::RecipeDefinitionDto> recipe_definitions_for_client() {
  const std::vector<RecipeDefinition>& recipes = RecipeRegistry::global().all();
  std::vector<protocol::RecipeDefinitionDto> out;
  // Reserving once for every recipe means the loop never reallocates.
  out.reserve(recipes.size());
  for (const RecipeDefinition& recipe : recipes) out.push_back(recipe_definition_dto(recipe));
  return out;
}

}  // namespace orvel::simulation
