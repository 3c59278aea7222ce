// The building rules. Each check takes a copy of the world's structures
// document once its tool and material tests pass, finds and changes the part
// on that copy, and hands the finished copy to its apply as the plan; a
// refusal found at any point leaves the world's document as it was. The
// apply makes the copy the world's document, sends it whole and marks it for
// writing; a build step also takes its log. Only the two refusals of a
// client's whole-document replacement are logged.
#include "simulation/actions/building.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "simulation/structures/document.hpp"
#include "support/log.hpp"

namespace orvel::simulation::actions::building {
namespace {

using json = nlohmann::json;
using protocol::TargetRef;
using protocol::WorldDelta;

constexpr std::string_view kLogTarget = "orvel_simulation::actions::building";
constexpr std::string_view kHammer = "hammer";
constexpr std::string_view kLog = "log";
constexpr std::uint64_t kDefaultRequired = 10;
constexpr Experience kPlacingExperience{"carpentry", 1.0f};
constexpr Experience kBuildStepExperience{"carpentry", 2.0f};

// Refusals, with the reason the list of available actions shows for each.
// What the list of available actions shows of a part that is built.
const Refusal kListAlreadyBuilt{"already_built", "", "Already built", {}};

const Refusal kScaffoldInvalidTarget{"invalid_target", "Build scaffold requires a tile target", "", {}};
const Refusal kScaffoldMissingTool{"missing_tool", "Building scaffold requires a hammer", "Requires hammer", {}};
const Refusal kNotBuildable{"not_buildable", "Scaffold cannot be built on this tile", "Cannot build here", {}};
const Refusal kScaffoldExists{"already_exists", "Scaffold already exists", "Already exists", {}};

const Refusal kDesignWallInvalidTarget{"invalid_target", "Wall design requires a wall scaffold target", "", {}};
const Refusal kMissingWallDesign{"missing_design", "Wall design id is required", "", {}};
const Refusal kUnknownWallDesign{"invalid_design", "Unknown wall design", "", {}};
const Refusal kMissingWallScaffold{"missing_scaffold", "Wall scaffold does not exist", "No scaffold", {}};
const Refusal kWallDesigned{"already_designed", "Wall is already designed", "Already designed", {}};

const Refusal kBuildWallInvalidTarget{"invalid_target", "Build wall requires a wall scaffold target", "", {}};
const Refusal kBuildWallMissingTool{"missing_tool", "Building wall requires a hammer", "Requires hammer", {}};
const Refusal kBuildWallMissingLog{"missing_material", "Building wall requires a log", "Needs log", {}};
const Refusal kWallNotDesigned{"not_designed", "Wall is not designed", "Design first", {}};
const Refusal kWallBuilt{"already_built", "Wall is already built", "Already built", {}};

const Refusal kPlanInvalidTarget{"invalid_target", "Planning surface scaffolding requires a tile target", "", {}};
const Refusal kPlanMissingTool{"missing_tool", "Planning requires a hammer", "Requires hammer", {}};
const Refusal kNotPlannable{"not_plannable", "Surface scaffold cannot be planned here", "Cannot plan here", {}};

const Refusal kDesignFloorInvalidTarget{"invalid_target", "Floor design requires a surface scaffold target", "", {}};
const Refusal kMissingFloorDesign{"missing_design", "Floor design id is required", "", {}};
const Refusal kUnknownFloorDesign{"invalid_design", "Unknown floor design", "", {}};
const Refusal kMissingSurfaceScaffold{"missing_scaffold", "Surface scaffold does not exist", "No scaffold", {}};
const Refusal kFloorDesigned{"already_designed", "Floor is already designed", "Already designed", {}};

const Refusal kBuildFloorInvalidTarget{"invalid_target", "Build floor requires a surface scaffold target", "", {}};
const Refusal kBuildFloorMissingTool{"missing_tool", "Building floor requires a hammer", "Requires hammer", {}};
const Refusal kBuildFloorMissingLog{"missing_material", "Building floor requires a log", "Needs log", {}};
const Refusal kFloorNotDesigned{"not_designed", "Floor is not designed", "Design first", {}};
const Refusal kFloorBuilt{"already_built", "Floor is already built", "Already built", {}};

const Refusal kRemoveInvalidTarget{"invalid_target", "Remove scaffold requires a scaffold target", "", {}};
const Refusal kWallBuildingStarted{"building_started", "Cannot remove scaffolding after wall building has started",
                                   "Building started", {}};
// The list offers the removal anyway: it does not look at the surfaces.
const Refusal kBuildingSupport{"building_support", "Cannot remove scaffolding while floors or ceilings depend on it",
                               "", {}};
const Refusal kSurfaceBuildingStarted{"building_started", "Cannot remove scaffolding after building has started",
                                      "Building started", {}};

const Refusal kInvalidStructures{"invalid_structures", "Structures snapshot must be an object", "", {}};
const Refusal kOutsideBuilding{"invalid_surface_scaffold", "Floors and ceilings must belong to a building", "", {}};
const Refusal kStartedBuildRemoved{"started_build_removed", "Cannot remove scaffolding after building has started",
                                   "", {}};

const Refusal kCompleteInvalidTarget{"invalid_target", "Complete requires a designed structure part target", "", {}};
const Refusal kSurfacePartNotDesigned{"not_designed", "Surface part is not designed", "", {}};
const Refusal kSurfacePartBuilt{"already_built", "Surface part is already built", "", {}};

std::unexpected<Refusal> refused(const Refusal& refusal) { return std::unexpected(refusal); }

// A refusal logged at warn with only its message.
std::unexpected<Refusal> refused_with_warning(const Refusal& refusal, std::string_view event) {
  return std::unexpected(refusal.warned([event] { log::warn(kLogTarget, event); }));
}

// The refusals a wall side or surface gives when its part can't take a step.
struct PartRefusals {
  const Refusal& missing_scaffold;
  const Refusal& not_designed;
  const Refusal& already_built;
};
const PartRefusals kBuildWallRefusals{kMissingWallScaffold, kWallNotDesigned, kWallBuilt};
const PartRefusals kBuildFloorRefusals{kMissingSurfaceScaffold, kFloorNotDesigned, kFloorBuilt};
const PartRefusals kCompleteSurfaceRefusals{kMissingSurfaceScaffold, kSurfacePartNotDesigned, kSurfacePartBuilt};

// Every plan is the finished copy of the document.
struct DocumentPlan {
  json document;
};

bool holds(const Shard& shard, const RuleInput& input, std::string_view item_id) {
  return has_item(shard, input.character_id, item_id, 1);
}

// The params' "design_id" when it is a string.
std::optional<std::string> design_id_param(const protocol::JsonText& params) {
  return params.string_member("design_id");
}

// A member set on a value the caller knows to be an object.
void set_member(json& object, std::string_view key, json value) {
  object.get_ptr<json::object_t*>()->insert_or_assign(std::string(key), std::move(value));
}

// The document's copy to change.
json document_copy(const Shard& shard) { return shard.world().structures; }

// A part's counters with the building defaults: progress 0, required 10.
struct Counters {
  std::uint64_t progress = 0;
  std::uint64_t required = kDefaultRequired;
};

Counters counters_of(const json& state) noexcept {
  return {build_progress_or(state, 0), build_required_or(state, kDefaultRequired)};
}

// Both counters written into the state, its other members kept. A state
// that is not an object (null, or a value a client put there) is replaced
// by one holding just the counters: the side counts as designed whatever its
// value, and this keeps it buildable instead of stuck.
void write_counters(json& state, Counters counters) {
  if (!state.is_object()) state = json::object();
  set_member(state, "build_progress", counters.progress);
  set_member(state, "build_required", counters.required);
}

// The next counters of a part: one build step, or the whole way at once.
using Step = Counters (*)(Counters) noexcept;
Counters one_step(Counters c) noexcept { return {c.progress + 1, c.required}; }  // progress < required: no overflow
Counters to_the_end(Counters c) noexcept { return {c.required, c.required}; }

// The part's state stepped on, or the refusal when it can't be.
Checked<DocumentPlan> step_part(json&& document, json* state, const PartRefusals& refusals, Step step) {
  if (state == nullptr) return refused(refusals.not_designed);
  const Counters counters = counters_of(*state);
  if (counters.progress >= counters.required) return refused(refusals.already_built);
  write_counters(*state, step(counters));
  return DocumentPlan{std::move(document)};
}

Checked<DocumentPlan> step_wall_side(const Shard& shard, const WallPartRef& wall, const PartRefusals& refusals,
                                     Step step) {
  json document = document_copy(shard);
  json* scaffold = wall_scaffold_mut(document, wall.x, wall.z);
  if (scaffold == nullptr) return refused(refusals.missing_scaffold);
  return step_part(std::move(document), wall_state_mut(*scaffold, wall.side), refusals, step);
}

Checked<DocumentPlan> step_surface(const Shard& shard, const SurfacePartRef& surface, const PartRefusals& refusals,
                                   Step step) {
  json document = document_copy(shard);
  json* entry = surface_scaffold_mut(document, surface.x, surface.z, surface.kind);
  if (entry == nullptr) return refused(refusals.missing_scaffold);
  return step_part(std::move(document), structure_state_mut(*entry), refusals, step);
}

// The document becomes the world's, is marked for writing and is sent whole.
std::vector<WorldDelta> save_structures(Shard& shard, json document) {
  shard.world().structures = std::move(document);
  shard.pending().structures();
  std::vector<WorldDelta> deltas;
  deltas.push_back(WorldDelta{WorldDelta::StructuresSnapshotChanged{shard.world().structures}});
  return deltas;
}

std::vector<WorldDelta> apply_document(Shard& shard, const RuleInput&, DocumentPlan&& plan) {
  return save_structures(shard, std::move(plan.document));
}

// A build step: the log, then the document, then the inventory change.
std::vector<WorldDelta> apply_build_step(Shard& shard, const RuleInput& input, DocumentPlan&& plan) {
  // The check found the log in this same inventory within this command, so
  // the removal finds it; were it ever gone, nothing would be built.
  auto inventory = remove_items(shard, input.character_id, kLog, 1);
  if (!inventory) return {};
  std::vector<WorldDelta> deltas = save_structures(shard, std::move(plan.document));
  deltas.push_back(WorldDelta{WorldDelta::InventoryUpdated{input.character_id, std::move(*inventory)}});
  shard.pending().character(input.character_id);
  return deltas;
}

// ---------------------------------------------------------------------------
// Wall scaffolds and their sides.

Checked<DocumentPlan> check_build_scaffold(const Shard& shard, const RuleInput& input) {
  const auto* target = target_as<TargetRef::Tile>(input.target);
  if (target == nullptr) return refused(kScaffoldInvalidTarget);
  if (!holds(shard, input, kHammer)) return refused(kScaffoldMissingTool);
  const world::World& world = shard.world();
  if (!is_flat_packed_dirt_tile(world, target->chunk.x, target->chunk.z, target->local.x, target->local.z)) {
    return refused(kNotBuildable);
  }
  const protocol::GridCoord tile = world_coord(world, target->chunk, target->local);
  json document = document_copy(shard);
  if (find_wall_scaffold(document, tile.x, tile.z)) return refused(kScaffoldExists);
  scaffolds_mut(document).push_back(json::object({{"tile", tile_value(tile.x, tile.z)},
                                                  {"wall_designs", json::object()},
                                                  {"wall_states", json::object()}}));
  return DocumentPlan{std::move(document)};
}

Checked<DocumentPlan> check_design_wall(const Shard& shard, const RuleInput& input) {
  const auto wall = parse_wall_part_target(input.target);
  if (!wall) return refused(kDesignWallInvalidTarget);
  const std::optional<std::string> design_id = design_id_param(input.params);
  if (!design_id) return refused(kMissingWallDesign);
  if (!is_wall_design(*design_id)) return refused(kUnknownWallDesign);
  json document = document_copy(shard);
  json* scaffold = wall_scaffold_mut(document, wall->x, wall->z);
  if (scaffold == nullptr) return refused(kMissingWallScaffold);
  if (wall_state(*scaffold, wall->side) != nullptr) return refused(kWallDesigned);
  set_member(wall_states_mut(*scaffold), wall->side, designed_part_state(*design_id));
  return DocumentPlan{std::move(document)};
}

Checked<DocumentPlan> check_build_wall(const Shard& shard, const RuleInput& input) {
  const auto wall = parse_wall_part_target(input.target);
  if (!wall) return refused(kBuildWallInvalidTarget);
  if (!holds(shard, input, kHammer)) return refused(kBuildWallMissingTool);
  if (!holds(shard, input, kLog)) return refused(kBuildWallMissingLog);
  return step_wall_side(shard, *wall, kBuildWallRefusals, one_step);
}

// ---------------------------------------------------------------------------
// Floors and ceilings.

Checked<DocumentPlan> check_plan_surface_scaffold(const Shard& shard, const RuleInput& input, std::string_view kind) {
  const auto* target = target_as<TargetRef::Tile>(input.target);
  if (target == nullptr) return refused(kPlanInvalidTarget);
  if (!holds(shard, input, kHammer)) return refused(kPlanMissingTool);
  const world::World& world = shard.world();
  if (!can_plan_surface_scaffold(world, kind, target->chunk.x, target->chunk.z, target->local.x, target->local.z)) {
    return refused(kNotPlannable);
  }
  // The planning test has found the world tile within 32 bits.
  const protocol::GridCoord tile = world_coord(world, target->chunk, target->local);
  json document = document_copy(shard);
  surface_scaffolds_mut(document).push_back(json::object(
      {{"tile", tile_value(tile.x, tile.z)}, {"kind", std::string(kind)}, {"structure_state", json::object()}}));
  return DocumentPlan{std::move(document)};
}

Checked<DocumentPlan> check_design_floor(const Shard& shard, const RuleInput& input) {
  const auto surface = parse_surface_part_target(input.target);
  if (!surface) return refused(kDesignFloorInvalidTarget);
  const std::optional<std::string> design_id = design_id_param(input.params);
  if (!design_id) return refused(kMissingFloorDesign);
  if (!is_floor_design(*design_id)) return refused(kUnknownFloorDesign);
  json document = document_copy(shard);
  json* entry = surface_scaffold_mut(document, surface->x, surface->z, surface->kind);
  if (entry == nullptr) return refused(kMissingSurfaceScaffold);
  if (structure_state_of(*entry) != nullptr) return refused(kFloorDesigned);
  set_member(*entry, "structure_state", designed_part_state(*design_id));
  return DocumentPlan{std::move(document)};
}

Checked<DocumentPlan> check_build_floor(const Shard& shard, const RuleInput& input) {
  const auto surface = parse_surface_part_target(input.target);
  if (!surface) return refused(kBuildFloorInvalidTarget);
  if (!holds(shard, input, kHammer)) return refused(kBuildFloorMissingTool);
  if (!holds(shard, input, kLog)) return refused(kBuildFloorMissingLog);
  return step_surface(shard, *surface, kBuildFloorRefusals, one_step);
}

// ---------------------------------------------------------------------------
// Taking scaffolds down.

void erase_entry(json& list, std::size_t index) {
  auto& entries = *list.get_ptr<json::array_t*>();
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}

// The side only selects the scaffold: the whole scaffold goes.
Checked<DocumentPlan> remove_wall_scaffold(const Shard& shard, const WallPartRef& wall) {
  json document = document_copy(shard);
  const auto index = find_wall_scaffold(document, wall.x, wall.z);
  if (!index) return refused(kMissingWallScaffold);
  if (scaffold_has_started_wall(document, *index)) return refused(kWallBuildingStarted);
  if (has_surface_scaffold_at(document, wall.x, wall.z)) return refused(kBuildingSupport);
  erase_entry(scaffolds_mut(document), *index);
  return DocumentPlan{std::move(document)};
}

// A floor goes even when a ceiling stands on it.
Checked<DocumentPlan> remove_surface_scaffold(const Shard& shard, const SurfacePartRef& surface) {
  json document = document_copy(shard);
  const auto index = find_surface_scaffold(document, surface.x, surface.z, surface.kind);
  if (!index) return refused(kMissingSurfaceScaffold);
  if (surface_scaffold_started(document, *index)) return refused(kSurfaceBuildingStarted);
  erase_entry(surface_scaffolds_mut(document), *index);
  return DocumentPlan{std::move(document)};
}

Checked<DocumentPlan> check_remove_scaffold(const Shard& shard, const RuleInput& input) {
  if (const auto wall = parse_wall_part_target(input.target)) return remove_wall_scaffold(shard, *wall);
  if (const auto surface = parse_surface_part_target(input.target)) return remove_surface_scaffold(shard, *surface);
  return refused(kRemoveInvalidTarget);
}

// ---------------------------------------------------------------------------
// A client's whole document: taken exactly as received (members the server
// does not know included) once it keeps its surfaces supported and every
// started part at its progress or beyond. The target is not read.

Checked<DocumentPlan> check_sync_structures(const Shard& shard, const RuleInput& input) {
  if (!input.params.is_object()) return refused(kInvalidStructures);
  // The world keeps its structures as a tree the rules edit: the document
  // becomes one here, and only here.
  json document = input.params.value();
  if (!surface_scaffolds_supported(document)) {
    return refused_with_warning(kOutsideBuilding, "sync_structures rejected: surface scaffold outside building");
  }
  if (started_structures_removed(shard.world().structures, document)) {
    return refused_with_warning(kStartedBuildRemoved, "sync_structures rejected: attempted to remove started build");
  }
  return DocumentPlan{std::move(document)};
}

// ---------------------------------------------------------------------------
// Completing a part at once.

Checked<DocumentPlan> check_complete_structure_part(const Shard& shard, const RuleInput& input) {
  if (const auto wall = parse_wall_part_target(input.target)) {
    return step_wall_side(shard, *wall, kBuildWallRefusals, to_the_end);
  }
  if (const auto surface = parse_surface_part_target(input.target)) {
    return step_surface(shard, *surface, kCompleteSurfaceRefusals, to_the_end);
  }
  return refused(kCompleteInvalidTarget);
}

// Entry `index` of one of the document's lists, or null.
const json* list_entry(const json& document, std::string_view list,
                                 std::optional<std::size_t> index) {
  if (!index || !document.is_object()) return nullptr;
  auto member = document.find(list);
  if (member == document.end() || !member->is_array() || *index >= member->size()) return nullptr;
  return &(*member)[*index];
}

// The part state the target's build action would work on, when there is one.
const json* listed_part_state(const json& document, const TargetRef& target) {
  if (auto wall = parse_wall_part_target(target)) {
    const json* entry = list_entry(document, "scaffolds", find_wall_scaffold(document, wall->x, wall->z));
    return entry != nullptr ? wall_state(*entry, wall->side) : nullptr;
  }
  if (auto surface = parse_surface_part_target(target)) {
    const json* entry = list_entry(
        document, "surface_scaffolds", find_surface_scaffold(document, surface->x, surface->z, surface->kind));
    return entry != nullptr ? structure_state_of(*entry) : nullptr;
  }
  return nullptr;
}

constexpr Rule<DocumentPlan> kBuildScaffold{check_build_scaffold, apply_document, kPlacingExperience};
constexpr Rule<DocumentPlan> kDesignWall{check_design_wall, apply_document};
constexpr Rule<DocumentPlan> kBuildWall{check_build_wall, apply_build_step, kBuildStepExperience};
constexpr Rule<DocumentPlan> kPlanFloorScaffold{
    [](const Shard& shard, const RuleInput& input) { return check_plan_surface_scaffold(shard, input, kFloorKind); },
    apply_document, kPlacingExperience};
constexpr Rule<DocumentPlan> kPlanCeilingScaffold{
    [](const Shard& shard, const RuleInput& input) { return check_plan_surface_scaffold(shard, input, kCeilingKind); },
    apply_document, kPlacingExperience};
// Every kind but the two fails the planning test, so one rule answers for
// all: only the tests ask for it (plan_surface_scaffold_rule).
constexpr Rule<DocumentPlan> kPlanUnknownScaffold{
    [](const Shard& shard, const RuleInput& input) { return check_plan_surface_scaffold(shard, input, ""); },
    apply_document, kPlacingExperience};
constexpr Rule<DocumentPlan> kDesignFloor{check_design_floor, apply_document};
constexpr Rule<DocumentPlan> kBuildFloor{check_build_floor, apply_build_step, kBuildStepExperience};
constexpr Rule<DocumentPlan> kRemoveScaffold{check_remove_scaffold, apply_document};
constexpr Rule<DocumentPlan> kSyncStructures{check_sync_structures, apply_document};
constexpr Rule<DocumentPlan> kCompleteStructurePart{check_complete_structure_part, apply_document};

}  // namespace

const ActionRule& build_scaffold_rule() { return kBuildScaffold; }
const ActionRule& design_wall_rule() { return kDesignWall; }
const ActionRule& build_wall_rule() { return kBuildWall; }
const ActionRule& plan_floor_scaffold_rule() { return kPlanFloorScaffold; }
const ActionRule& plan_ceiling_scaffold_rule() { return kPlanCeilingScaffold; }
const ActionRule& design_floor_rule() { return kDesignFloor; }
const ActionRule& build_floor_rule() { return kBuildFloor; }
const ActionRule& remove_scaffold_rule() { return kRemoveScaffold; }
const ActionRule& sync_structures_rule() { return kSyncStructures; }
const ActionRule& complete_structure_part_rule() { return kCompleteStructurePart; }

const ActionRule& plan_surface_scaffold_rule(std::string_view kind) {
  if (kind == kFloorKind) return kPlanFloorScaffold;
  if (kind == kCeilingKind) return kPlanCeilingScaffold;
  return kPlanUnknownScaffold;
}

const protocol::JsonText& first_wall_design() {
  static const protocol::JsonText design = protocol::JsonText::of_value(json{{"design_id", WALL_DESIGNS[0]}});
  return design;
}

const protocol::JsonText& first_floor_design() {
  static const protocol::JsonText design = protocol::JsonText::of_value(json{{"design_id", FLOOR_DESIGNS[0]}});
  return design;
}

const Refusal* listed_as_built(const Shard& shard, const RuleInput& input) {
  const json* state = listed_part_state(shard.world().structures, input.target);
  return state != nullptr && is_fully_built(*state) ? &kListAlreadyBuilt : nullptr;
}

}  // namespace orvel::simulation::actions::building

namespace orvel::simulation {

// The completion, which needs no character or params, performed as a request
// of the rule; its outcome leaves the shard with its cave records.
CompleteStructurePart::Reply CompleteStructurePart::perform(Shard& shard, const CompleteStructurePart& command) {
  static const std::string no_character;
  static const protocol::JsonText no_params;
  ActionOutcome outcome = actions::building::complete_structure_part_rule().perform(
      shard, actions::RuleInput{no_character, command.target, no_params});
  attach_cave_records(shard.world(), outcome);
  return outcome;
}

}  // namespace orvel::simulation
