// The building rules: wall scaffolds on flat packed dirt, a design for each
// of their four sides, built log by log; floors planned on wall scaffolds and
// ceilings on floors, designed and built the same way; taking down scaffolds
// that carry no started work; a client's replacement of the whole structures
// document; and the completion of one part without materials.
#pragma once

#include <string_view>

#include "protocol/json_text.hpp"
#include "simulation/actions/rule.hpp"

namespace orvel::simulation::actions::building {

// The rule of each action.
const ActionRule& build_scaffold_rule();
const ActionRule& design_wall_rule();
const ActionRule& build_wall_rule();
const ActionRule& plan_floor_scaffold_rule();
const ActionRule& plan_ceiling_scaffold_rule();
const ActionRule& design_floor_rule();
const ActionRule& build_floor_rule();
const ActionRule& remove_scaffold_rule();
const ActionRule& sync_structures_rule();

// For tests only: the planning rule of a surface kind as text, "floor" and
// "ceiling" those of their actions, any other kind one that is never
// plannable, which no action has.
const ActionRule& plan_surface_scaffold_rule(std::string_view kind);

// How the list of available actions shows the designing and building rows:
// a design checked as the catalogue's first (the player picks one only
// when designing), and a part that is built ("Already built": its progress
// has reached its required count, a missing count taken as 1 where building
// takes it as 10).
const protocol::JsonText& first_wall_design();
const protocol::JsonText& first_floor_design();
const Refusal* listed_as_built(const Shard& shard, const RuleInput& input);

// The completion of a designed wall side or surface: its progress jumps to
// its required count. Needs no character, tool, material or reach and
// grants no experience; CompleteStructurePart's operation performs it with
// the target only.
const ActionRule& complete_structure_part_rule();

}  // namespace orvel::simulation::actions::building
