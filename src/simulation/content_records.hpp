// The tables of the content records (items.json and recipes.json) and their
// list, read by the content files' checks and by the round-trip tests.
#pragma once

#include <type_traits>

#include "protocol/codec.hpp"
#include "simulation/items.hpp"
#include "simulation/recipes.hpp"

namespace orvel::simulation {

// The names given are the JSON keys. Only id and display_name are listed without `defaulted`,
// unlike the other six fields.
constexpr auto describe(std::type_identity<ItemDefinition>) {
  using T = ItemDefinition;
  using protocol::defaulted;
  using protocol::field;
  return protocol::record<T>("ItemDefinition", field("id", &T::id), field("display_name", &T::display_name),
                             field("description", &T::description, defaulted),
                             field("max_stack", &T::max_stack, defaulted),
                             field("weight_kg", &T::weight_kg, defaulted),
                             field("equippable", &T::equippable, defaulted),
                             field("equip_scene_path", &T::equip_scene_path, defaulted),
                             field("aliases", &T::aliases, defaulted));
}

constexpr auto describe(std::type_identity<RecipeItem>) {
  using T = RecipeItem;
  // Neither item_id nor quantity is marked `defaulted`.
  return protocol::record<T>("RecipeItem", protocol::field("item_id", &T::item_id),
                             protocol::field("quantity", &T::quantity));
}

constexpr auto describe(std::type_identity<RecipeDefinition>) {
  using T = RecipeDefinition;
  using protocol::defaulted;
  using protocol::field;
  // As with items, only id and display_name lack `defaulted`; inputs and outputs hold RecipeItem
  // records.
  return protocol::record<T>("RecipeDefinition", field("id", &T::id), field("display_name", &T::display_name),
                             field("description", &T::description, defaulted),
                             field("required_tool", &T::required_tool, defaulted),
                             field("inputs", &T::inputs, defaulted), field("outputs", &T::outputs, defaulted),
                             field("duration_seconds", &T::duration_seconds, defaulted));
}

using ContentRecords = protocol::RecordList<ItemDefinition, RecipeItem, RecipeDefinition>;

// This is checked at compile time. Removing RecipeItem from ContentRecords, while RecipeDefinition
// holds it in inputs and outputs, would fail the build.
static_assert(protocol::every_part_listed(ContentRecords{}),
              "every type with a table that a listed type holds is listed too");

}  // namespace orvel::simulation
