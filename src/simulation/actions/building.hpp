// The building rules: wall scaffolds on flat packed dirt, a design for each
// of their four sides, built log by log; floors planned on wall scaffolds and
// ceilings on floors, designed and built the same way; taking down scaffolds
// that carry no started work; a client's replacement of the whole structures
// document; and the completion of one part without materials.
#pragma once

#include <string_view>

#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::building {

// The rule of each action, named as the operation that serves it.
const ActionRule& handle_build_scaffold();
const ActionRule& handle_design_wall();
const ActionRule& handle_build_wall();
// plan_floor_scaffold with "floor", plan_ceiling_scaffold with "ceiling"; any
// other kind is never plannable.
const ActionRule& plan_surface_scaffold(std::string_view kind);
const ActionRule& handle_design_floor();
const ActionRule& handle_build_floor();
const ActionRule& handle_remove_scaffold();
const ActionRule& handle_sync_structures();

// The completion of a designed wall side or surface: its progress jumps to
// its required count. Needs no character, tool, material or reach and
// grants no experience; CompleteStructurePart's operation performs it with
// the target only.
const ActionRule& complete_structure_part();

}  // namespace orvel::simulation::actions::building
