// Item definitions: the checks of an item list, and the item registry.
#include "simulation/items.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "simulation/content_records.hpp"
#include "support/utf8.hpp"

namespace orvel::simulation {

// Only ASCII capitals are lowered, so the bytes of a multi-byte UTF-8 character, all 0x80 or
// above, pass through unchanged. For example, "  Iron-Bar " becomes "iron_bar".
std::string normalize_content_id(std::string_view text) {
  std::string out(trim_white_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '-') {
      c = '_';
    }
  }
  return out;
}

namespace {

// Checks one definition against those before it in the list and returns the first fault, in this
// order: empty id, id not normalised, blank display name, zero max_stack, duplicate id, then each
// alias in turn.
std::expected<void, std::string> check_item_definition(const ItemDefinition& definition,
                                                       std::span<const ItemDefinition> earlier) {
  const std::string normalized = normalize_content_id(definition.id);
  const std::string& id = definition.id;
  // The empty test comes before the normalised test, so an id of only white space gets the empty
  // message and not the "must already be normalized" one.
  if (normalized.empty()) return std::unexpected(std::string("item definition id cannot be empty"));
  if (normalized != id) return std::unexpected("item definition id must already be normalized: " + id);
  if (trim_white_space(definition.display_name).empty()) {
    return std::unexpected("item definition " + id + " is missing display_name");
  }
  if (definition.max_stack == 0) return std::unexpected("item definition " + id + " must have max_stack > 0");
  // Both ids are already normalised, so an exact compare is enough. Only earlier entries are
  // searched, so the message names the second of two equal ids.
  if (std::ranges::any_of(earlier, [&](const ItemDefinition& other) { return other.id == id; })) {
    return std::unexpected("duplicate item definition id: " + id);
  }
  // An alias is checked only for being empty and against this item's own id. An alias equal to
  // another item's id or alias passes, and find() then returns the earlier definition.
  for (const std::string& alias : definition.aliases) {
    const std::string normalized_alias = normalize_content_id(alias);
    if (normalized_alias.empty()) return std::unexpected("item definition " + id + " has empty alias");
    if (normalized_alias == id) return std::unexpected("item definition " + id + " repeats id as alias");
  }
  return {};
}

}  // namespace

// A reader error is passed back unchanged. Each entry is then checked against the entries before
// it, so the first fault in list order wins. Required ids are checked only after every entry
// passes.
std::expected<std::vector<ItemDefinition>, std::string> parse_item_definitions(std::string_view text) {
  auto list = decode_content_list<ItemDefinition>(text);
  if (!list) return list;
  // An empty item list is a fault here, while an empty recipe list is not.
  if (list->empty()) return std::unexpected(std::string("item definitions cannot be empty"));
  const std::span<const ItemDefinition> all(*list);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // all.first(i) is the prefix before entry i, so entry 0 is checked against nothing.
    if (auto checked = check_item_definition(all[i], all.first(i)); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  // Required ids must match a definition's id exactly; an alias with that text does not count.
  for (const std::string_view required : kRequiredItemIds) {
    if (std::ranges::none_of(all, [&](const ItemDefinition& definition) { return definition.id == required; })) {
      return std::unexpected("required item definition missing: " + std::string(required));
    }
  }
  return list;
}

protocol::ItemDefinitionDto item_definition_dto(const ItemDefinition& definition) {
  // Aggregate initialisation is positional, and the first three fields are all strings, so the
  // order here must follow ItemDefinitionDto's members.
  return protocol::ItemDefinitionDto{definition.id,        definition.display_name, definition.description,
                                     definition.max_stack, definition.weight_kg,    definition.equippable,
                                     definition.equip_scene_path};
}

namespace {
constexpr ContentKind<ItemDefinition> kItemContent{parse_item_definitions, builtin_items_json,
                                                   "item definitions already initialized",
                                                   "compiled default item definitions must be valid"};
}  // namespace

ItemRegistry::ItemRegistry() noexcept : ContentRegistry(kItemContent) {}

ItemRegistry& ItemRegistry::global() {
  // A function-local static is built on the first call, and the language makes that initialisation
  // thread-safe.
  static ItemRegistry registry;
  return registry;
}

// A key that normalises to empty matches nothing. Aliases are normalised on every call. For
// example, the key " Stone-Axe" becomes "stone_axe" and matches an id "stone_axe" or an alias
// "Stone-Axe".
std::optional<ItemDefinition> ItemRegistry::find(std::string_view key) {
  const std::vector<ItemDefinition>& definitions = all();
  const std::string wanted = normalize_content_id(key);
  if (wanted.empty()) return std::nullopt;
  for (const ItemDefinition& definition : definitions) {
    if (definition.id == wanted) return definition;
    for (const std::string& alias : definition.aliases) {
      if (normalize_content_id(alias) == wanted) return definition;
    }
  }
  return std::nullopt;
}

std::expected<std::size_t, std::string> load_item_definitions(const std::string& path) {
  return ItemRegistry::global().load(path);
}

std::optional<ItemDefinition> find_item_definition(std::string_view key) { return ItemRegistry::global().find(key); }

std::vector<protocol::ItemDefinitionDto> item_definitions_for_client() {
  const std::vector<ItemDefinition>& definitions = ItemRegistry::global().all();
  std::vector<protocol::ItemDefinitionDto> out;
  // Reserving once for every definition means the loop never reallocates.
  out.reserve(definitions.size());
  for (const ItemDefinition& definition : definitions) out.push_back(item_definition_dto(definition));
  return out;
}

}  // namespace orvel::simulation
