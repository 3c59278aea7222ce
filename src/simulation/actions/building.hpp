// The building rules: wall scaffolds on flat packed dirt, a design for each
// of their four sides, built log by log; floors planned on wall scaffolds and
// ceilings on floors, designed and built the same way; taking down scaffolds
// that carry no started work; a client's replacement of the whole structures
// document; and the completion of one part without materials.
#pragma once

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::building {

const ActionRule& build_scaffold();
const ActionRule& design_wall();
const ActionRule& build_wall();
// One rule, plan_surface_scaffold, with the kind "floor" or "ceiling".
const ActionRule& plan_floor_scaffold();
const ActionRule& plan_ceiling_scaffold();
const ActionRule& design_floor();
const ActionRule& build_floor();
const ActionRule& remove_scaffold();
const ActionRule& sync_structures();

// The completion of a designed wall side or surface: its progress jumps to
// its required count. Needs no character, tool, material or reach and
// grants no experience; Shard::complete_structure_part performs it with the
// target only.
const ActionRule& complete_structure_part();

}  // namespace orvel::simulation::actions::building
