// Moving items into a character's inventory without touching the terrain:
// crafting a recipe's inputs into its outputs with the recipe's tool, and
// picking up an item pile lying in the world.
#pragma once

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::crafting {

// Reads the recipe id from the params; the target is not looked at.
const ActionRule& handle_craft_item();
const ActionRule& handle_pick_up_item();

}  // namespace orvel::simulation::actions::crafting
