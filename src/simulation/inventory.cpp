// Inventory operations on a list of stacks and on a character of the shard.
#include "simulation/inventory.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "simulation/characters.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation {

// The sum saturates rather than wrapping: a stack of 4294967290 plus 10 becomes 4294967295.
void inventory_add(std::vector<protocol::ItemStack>& inventory, std::string item_id, std::uint32_t quantity) {
  if (quantity == 0) return;
  const auto stack = std::ranges::find(inventory, item_id, &protocol::ItemStack::item_id);
  if (stack == inventory.end()) {
    inventory.push_back({std::move(item_id), quantity});
    return;
  }
  constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  stack->quantity = stack->quantity > most - quantity ? most : stack->quantity + quantity;
}

bool inventory_remove(std::vector<protocol::ItemStack>& inventory, std::string_view item_id, std::uint32_t quantity) {
  if (quantity == 0) return true;
  // Only a single stack holding enough qualifies; quantities are never summed across stacks.
  const auto stack = std::ranges::find_if(inventory, [&](const protocol::ItemStack& candidate) {
    return candidate.item_id == item_id && candidate.quantity >= quantity;
  });
  if (stack == inventory.end()) return false;
  stack->quantity -= quantity;
  // Erasing keeps the remaining stacks in their order.
  if (stack->quantity == 0) inventory.erase(stack);
  return true;
}

bool inventory_has(const std::vector<protocol::ItemStack>& inventory, std::string_view item_id,
                   std::uint32_t minimum) noexcept {
  // With a minimum of 0, any stack of the id matches, even one of quantity 0.
  return std::ranges::any_of(inventory, [&](const protocol::ItemStack& stack) {
    return stack.item_id == item_id && stack.quantity >= minimum;
  });
}

std::vector<protocol::ItemStack> inventory_snapshot(const protocol::CharacterState& character) {
  return character.inventory;
}

std::vector<protocol::ItemStack> add_items(Shard& shard, const std::string& character_id, std::string item_id,
                                           std::uint32_t quantity) {
  // A missing character is created here but not marked pending; the caller marks it.
  protocol::CharacterState& character = find_or_create_character(shard, character_id);
  inventory_add(character.inventory, std::move(item_id), quantity);
  return inventory_snapshot(character);
}

bool has_item(const world::World& world, std::string_view character_id, std::string_view item_id,
              std::uint32_t minimum) {
  const auto character = world.characters.find(std::string(character_id));
  return character != world.characters.end() && inventory_has(character->second.inventory, item_id, minimum);
}

bool has_item(const Shard& shard, std::string_view character_id, std::string_view item_id, std::uint32_t minimum) {
  return has_item(shard.world(), character_id, item_id, minimum);
}

std::optional<std::vector<protocol::ItemStack>> remove_items(Shard& shard, std::string_view character_id,
                                                             std::string_view item_id, std::uint32_t quantity) {
  auto& characters = shard.world().characters;
  const auto character = characters.find(std::string(character_id));
  // A missing character or a failed removal gives none and leaves the world as it was.
  if (character == characters.end()) return std::nullopt;
  if (!inventory_remove(character->second.inventory, item_id, quantity)) return std::nullopt;
  return inventory_snapshot(character->second);
}

protocol::WorldDelta inventory_updated(const protocol::CharacterState& character) {
  // The change carries the character's id and a full copy of its stacks.
  return protocol::WorldDelta{protocol::WorldDelta::InventoryUpdated{character.character_id, inventory_snapshot(character)}};
}

}  // namespace orvel::simulation
