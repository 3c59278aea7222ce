// Crafting and picking up. The crafting check works the whole inventory
// change out on a copy (every input taken in recipe order, then every output
// given), so a recipe whose inputs the stacks cover one by one but not
// together is refused before anything changes; the apply puts the result in
// place. Picking up moves a pile's stacks into the inventory in the pile's
// order and removes the pile.
#include "simulation/actions/crafting.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simulation/characters.hpp"
#include "simulation/inventory.hpp"
#include "simulation/recipes.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation::actions::crafting {
namespace {

using protocol::ItemStack;
using protocol::TargetRef;
using protocol::WorldDelta;

constexpr Experience kCraftExperience{"carpentry", 1.0f};

// Crafting has no entry in the list of available actions; a missing pile
// shows "Missing item".
const Refusal kMissingRecipe{"missing_recipe", "Crafting recipe id is required", "", {}};
const Refusal kUnknownRecipe{"unknown_recipe", "Crafting recipe does not exist", "", {}};
const Refusal kMissingTool{"missing_tool", "Crafting requires a tool", "", {}};
const Refusal kMissingMaterial{"missing_material", "Crafting requires materials", "", {}};
const Refusal kPickUpInvalidTarget{"invalid_target", "Pick up requires an item pile target", "", {}};
const Refusal kMissingItemPile{"missing_item_pile", "Item pile does not exist", "Missing item", {}};

// ---------------------------------------------------------------------------
// craft_item

struct CraftPlan {
  std::vector<ItemStack> inventory;  // after the inputs were taken and the outputs given
};

// The recipe the params name by its exact id.
std::expected<const RecipeDefinition*, Refusal> requested_recipe(const protocol::JsonText& params) {
  const auto recipe_id = params.string_member("recipe_id");
  if (!recipe_id) return std::unexpected(kMissingRecipe);
  const RecipeDefinition* recipe = find_recipe_definition(*recipe_id);
  if (recipe == nullptr) return std::unexpected(kUnknownRecipe);
  return recipe;
}

Checked<CraftPlan> check_craft_item(const Shard& shard, const RuleInput& input) {
  const auto found = requested_recipe(input.params);
  if (!found) return std::unexpected(found.error());
  const RecipeDefinition* recipe = *found;
  if (recipe->required_tool && !has_item(shard, input.character_id, *recipe->required_tool, 1)) {
    return std::unexpected(kMissingTool);
  }
  // Each input on its own against the inventory as it is.
  for (const RecipeItem& needed : recipe->inputs) {
    if (!has_item(shard, input.character_id, needed.item_id, needed.quantity)) {
      return std::unexpected(kMissingMaterial);
    }
  }
  // Then all of them together: an id named twice may ask for more than its
  // stack holds.
  const auto character = shard.world().characters.find(input.character_id);
  CraftPlan plan;
  if (character != shard.world().characters.end()) plan.inventory = inventory_snapshot(character->second);
  for (const RecipeItem& needed : recipe->inputs) {
    if (!inventory_remove(plan.inventory, needed.item_id, needed.quantity)) return std::unexpected(kMissingMaterial);
  }
  for (const RecipeItem& made : recipe->outputs) inventory_add(plan.inventory, made.item_id, made.quantity);
  return plan;
}

std::vector<WorldDelta> apply_craft_item(Shard& shard, const RuleInput& input, CraftPlan&& plan) {
  // A recipe without tool or inputs can be crafted by a character not yet
  // made; like every rule that gives items, it makes one.
  protocol::CharacterState& character = find_or_create_character(shard, input.character_id);
  character.inventory = std::move(plan.inventory);
  shard.pending().character(input.character_id);
  std::vector<WorldDelta> deltas;
  deltas.push_back(inventory_updated(character));
  return deltas;
}

// ---------------------------------------------------------------------------
// pick_up_item

struct PickUpPlan {
  std::string item_pile_id;
};

Checked<PickUpPlan> check_pick_up_item(const Shard& shard, const RuleInput& input) {
  const auto* target = target_as<TargetRef::ItemPile>(input.target);
  if (target == nullptr) return std::unexpected(kPickUpInvalidTarget);
  if (!shard.world().item_piles.contains(target->item_pile_id)) return std::unexpected(kMissingItemPile);
  return PickUpPlan{target->item_pile_id};
}

std::vector<WorldDelta> apply_pick_up_item(Shard& shard, const RuleInput& input, PickUpPlan&& plan) {
  std::vector<WorldDelta> deltas;
  auto pile = shard.world().item_piles.extract(plan.item_pile_id);
  if (pile.empty()) return deltas;
  protocol::CharacterState& character = find_or_create_character(shard, input.character_id);
  // Stacks of an id already held merge into it; new ids come at the end.
  for (ItemStack& stack : pile.mapped().items) {
    inventory_add(character.inventory, std::move(stack.item_id), stack.quantity);
  }
  shard.pending().item_pile_removed(plan.item_pile_id);
  shard.pending().character(input.character_id);
  deltas.push_back(WorldDelta{WorldDelta::ItemPileRemoved{std::move(plan.item_pile_id)}});
  deltas.push_back(inventory_updated(character));
  return deltas;
}

constexpr Rule<CraftPlan> kCraftItem{check_craft_item, apply_craft_item, kCraftExperience};
constexpr Rule<PickUpPlan> kPickUpItem{check_pick_up_item, apply_pick_up_item};

}  // namespace

const ActionRule& craft_item_rule() { return kCraftItem; }
const ActionRule& pick_up_item_rule() { return kPickUpItem; }

std::optional<TimingBasis> recipe_timing(const protocol::JsonText& params) {
  const auto recipe = requested_recipe(params);
  if (!recipe) return std::nullopt;
  return TimingBasis{(*recipe)->duration_seconds, kCraftExperience.skill};
}

}  // namespace orvel::simulation::actions::crafting
