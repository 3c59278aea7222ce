// Moving items into a character's inventory without touching the terrain:
// crafting a recipe's inputs into its outputs with the recipe's tool, and
// picking up an item pile lying in the world.
#pragma once

#include <optional>

#include "protocol/json_text.hpp"
#include "simulation/actions/rule.hpp"
#include "simulation/actions/table.hpp"

namespace orvel::simulation::actions::crafting {

// Reads the recipe id from the params; the target is not looked at.
const ActionRule& craft_item_rule();
const ActionRule& pick_up_item_rule();

// A crafting request's timing: its recipe's duration, with carpentry, the
// skill of all crafting; none when the params name no known recipe.
std::optional<TimingBasis> recipe_timing(const protocol::JsonText& params);

}  // namespace orvel::simulation::actions::crafting
