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

// The recipe registry: load(), install(), all() as every content registry
// has them, and the lookup by exact id. The process has one (global());
// tests may make their own.
class RecipeRegistry : public ContentRegistry<RecipeDefinition> {
 public:
  RecipeRegistry() noexcept;
  static RecipeRegistry& global();

  // The first recipe whose id equals `id` byte for byte (no normalising).
  // The registry never changes once set, so the pointer stays valid.
  const RecipeDefinition* find(std::string_view id);
};

// The global registry's operations, as the server calls them.
std::expected<std::size_t, std::string> load_recipe_definitions(const std::string& path);
const RecipeDefinition* find_recipe_definition(std::string_view id);
// Every recipe in client form, in registry order (world snapshots).
std::vector<protocol::RecipeDefinitionDto> recipe_definitions_for_client();

}  // namespace orvel::simulation
