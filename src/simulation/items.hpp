// Item definitions: the content record of every item the game knows, the
// check of an item content file, and the process-wide item registry that is
// set once (from the content file at start-up, or from the built-in list when
// read first) and read without a lock afterwards.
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

struct ItemDefinition {
  std::string id;  // already normalised
  std::string display_name;
  std::string description;
  std::uint32_t max_stack = 1;
  float weight_kg = 0.0f;
  bool equippable = false;
  std::optional<std::string> equip_scene_path;
  std::vector<std::string> aliases;  // as written; compared normalised
  friend bool operator==(const ItemDefinition&, const ItemDefinition&) = default;
};

// Trims Unicode white space from both ends, turns ASCII A-Z into a-z and
// every '-' into '_'; every other character stays (inner spaces too). Item
// and recipe ids must already be in this form; keys and aliases are
// compared in it.
std::string normalize_content_id(std::string_view text);

// The ids every item list must define, in the order they are checked.
inline constexpr std::string_view kRequiredItemIds[] = {"shovel", "pickaxe", "axe",   "hammer", "torch",
                                                        "carving_knife", "log", "shaft", "dirt", "rock_shards"};

// Reads and checks an item list; the list exactly as written, or the first
// fault: the reader's message with its place, or a check's message.
std::expected<std::vector<ItemDefinition>, std::string> parse_item_definitions(std::string_view text);

// The client form of one definition (aliases stay on the server).
protocol::ItemDefinitionDto item_definition_dto(const ItemDefinition& definition);

// The item registry: load(), install(), all() as every content registry
// has them, and the lookup by id or alias. The process has one (global());
// tests may make their own.
class ItemRegistry : public ContentRegistry<ItemDefinition> {
 public:
  ItemRegistry() noexcept;
  static ItemRegistry& global();

  // The definition whose id or alias equals the normalised key, walking
  // definitions in order (an earlier one's alias wins over a later id).
  std::optional<ItemDefinition> find(std::string_view key);
};

// The global registry's operations, as the server calls them.
std::expected<std::size_t, std::string> load_item_definitions(const std::string& path);
std::optional<ItemDefinition> find_item_definition(std::string_view key);
// Every definition in client form, in registry order (world snapshots).
std::vector<protocol::ItemDefinitionDto> item_definitions_for_client();

}  // namespace orvel::simulation
