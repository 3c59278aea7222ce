// The forestry rules: a standing tree is cut down and lies where it fell; a
// fallen tree is chopped into four logs and leaves the world. Both need an
// axe and train woodcutting.
#pragma once

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::forestry {

const ActionRule& fell_tree_rule();
const ActionRule& chop_tree_rule();

}  // namespace orvel::simulation::actions::forestry
