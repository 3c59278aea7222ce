// Recipe definitions: what a recipe consumes, makes and needs, the check of a
// recipe content file, and the process-wide recipe registry, set once like
// the item registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/server_records.hpp"
#include "simulation/content_codec.hpp"

namespace orvel::simulation {

struct RecipeItem {
  std::string item_id;  // as written
  std::uint32_t quantity = 0;
  friend bool operator==(const RecipeItem&, const RecipeItem&) = default;
};

struct RecipeDefinition {
  std::string id;  // already normalised
  std::string display_name;
  std::string description;
  std::optional<std::string> required_tool;  // as written
  std::vector<RecipeItem> inputs;
  std::vector<RecipeItem> outputs;
  float duration_seconds = 1.0f;
  friend bool operator==(const RecipeDefinition&, const RecipeDefinition&) = default;
};

// Reads and checks a recipe list (an empty list is valid); the list exactly
// as written, or the first fault.
std::expected<std::vector<RecipeDefinition>, std::string> parse_recipe_definitions(std::string_view text);

// The client form of one recipe: its items as stacks.
protocol::RecipeDefinitionDto recipe_definition_dto(const RecipeDefinition& recipe);

// A set-once list of recipes. The process has one (global()); tests may
// make their own.
class RecipeRegistry {
 public:
  static RecipeRegistry& global();

  // Reads the content file, checks it and sets the list: the number of
  // recipes, or the error ("recipe definitions already initialized" when
  // set); on error the registry is unchanged.
  std::expected<std::size_t, std::string> load(const std::string& path);
  // Sets a checked list unless one is set: false when already set.
  bool install(std::vector<RecipeDefinition> recipes);

  // The first recipe whose id equals `id` byte for byte (no normalising).
  // The registry never changes once set, so the pointer stays valid.
  const RecipeDefinition* find(std::string_view id);
  const std::vector<RecipeDefinition>& all();

  // Back to unset, for tests only: no reader may hold a reference.
  void reset_for_testing() { list_.reset_for_testing(); }

 private:
  SetOnceList<RecipeDefinition> list_;
};

// The global registry's operations, as the server calls them.
std::expected<std::size_t, std::string> load_recipe_definitions(const std::string& path);
const RecipeDefinition* find_recipe_definition(std::string_view id);
// Every recipe in client form, in registry order (world snapshots).
std::vector<protocol::RecipeDefinitionDto> recipe_definitions_for_client();
inline std::vector<protocol::RecipeDefinitionDto> all_recipe_definitions() { return recipe_definitions_for_client(); }

}  // namespace orvel::simulation
