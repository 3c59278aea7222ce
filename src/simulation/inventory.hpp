// Inventories: one stack per item id, in the order the ids first came in,
// with sums held at the largest stack. None of these writes to the store:
// the caller marks the character pending (shard.pending().character(id))
// when its rule says the character is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/entities.hpp"
#include "protocol/world_delta.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

class Shard;

// Adds to the first stack of the id (held at 4294967295) or appends one; a
// quantity of 0 changes nothing. Ids are compared byte for byte.
void inventory_add(std::vector<protocol::ItemStack>& inventory, std::string item_id, std::uint32_t quantity);

// Takes from the first stack of the id holding at least `quantity` and
// deletes it when it reaches 0; false, changing nothing, when no single
// stack holds enough. A quantity of 0 always succeeds.
bool inventory_remove(std::vector<protocol::ItemStack>& inventory, std::string_view item_id, std::uint32_t quantity);

// Whether one stack of exactly that id holds at least `minimum`.
bool inventory_has(const std::vector<protocol::ItemStack>& inventory, std::string_view item_id,
                   std::uint32_t minimum) noexcept;

// A copy of the character's stacks, in order.
std::vector<protocol::ItemStack> inventory_snapshot(const protocol::CharacterState& character);

// Adds to the character's inventory, creating the character when missing;
// the inventory after the change.
std::vector<protocol::ItemStack> add_items(Shard& shard, const std::string& character_id, std::string item_id,
                                           std::uint32_t quantity);

// Whether the character exists and one of its stacks of exactly that id
// holds at least `minimum` (a minimum of 0 needs the stack, even empty).
bool has_item(const world::World& world, std::string_view character_id, std::string_view item_id,
              std::uint32_t minimum);
bool has_item(const Shard& shard, std::string_view character_id, std::string_view item_id, std::uint32_t minimum);

// The inventory after the removal, or none when the character is missing or
// no stack holds enough. Never creates a character.
std::optional<std::vector<protocol::ItemStack>> remove_items(Shard& shard, std::string_view character_id,
                                                             std::string_view item_id, std::uint32_t quantity);

// The `inventory_updated` change with the character's whole inventory.
protocol::WorldDelta inventory_updated(const protocol::CharacterState& character);

}  // namespace orvel::simulation
