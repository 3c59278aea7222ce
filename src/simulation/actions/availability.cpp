// The list of available actions. Each entry asks its rule's own check (the
// same code a request runs) and shows the failing check's short reason; the
// few places where the list deliberately differs from the rule stand
// together in `listed_refusal`.
#include "simulation/actions/availability.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "simulation/actions/definitions.hpp"
#include "simulation/actions/reach.hpp"
#include "simulation/actions/rule.hpp"
#include "simulation/actions/table.hpp"
#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "simulation/structures/document.hpp"

namespace orvel::simulation::actions {
namespace {

using protocol::TargetRef;

constexpr std::string_view kTooFarAway = "Too far away";

const Refusal kListRequiresShovel{"missing_tool", "", "Requires shovel", {}};
const Refusal kListAlreadyBuilt{"already_built", "", "Already built", {}};

// Refusals of a rule that the list does not show: the entry stays enabled.
struct Unmirrored {
  std::string_view action_id;
  std::string_view code;
};
constexpr std::array<Unmirrored, 3> kUnmirrored{{
    // The floors and ceilings a wall scaffold carries are tested only when the
    // scaffold is removed.
    {"remove_scaffold", "building_support"},
    // The list does not strike the wall: a wall it finds minable is offered.
    {"mine_cave_wall", "missing_cave"},
    {"mine_cave_wall_down", "missing_cave"},
}};

bool unmirrored(std::string_view action_id, std::string_view code) noexcept {
  for (const auto& entry : kUnmirrored) {
    if (entry.action_id == action_id && entry.code == code) return true;
  }
  return false;
}

// Entry `index` of one of the document's lists, or null.
const nlohmann::json* list_entry(const nlohmann::json& document, std::string_view list,
                                 std::optional<std::size_t> index) {
  if (!index || !document.is_object()) return nullptr;
  auto member = document.find(list);
  if (member == document.end() || !member->is_array() || *index >= member->size()) return nullptr;
  return &(*member)[*index];
}

// The part state the target's build action would work on, when there is one.
const nlohmann::json* listed_part_state(const nlohmann::json& document, const TargetRef& target) {
  if (auto wall = parse_wall_part_target(target)) {
    const nlohmann::json* entry = list_entry(document, "scaffolds", find_wall_scaffold(document, wall->x, wall->z));
    return entry != nullptr ? wall_state(*entry, wall->side) : nullptr;
  }
  if (auto surface = parse_surface_part_target(target)) {
    const nlohmann::json* entry = list_entry(
        document, "surface_scaffolds", find_surface_scaffold(document, surface->x, surface->z, surface->kind));
    return entry != nullptr ? structure_state_of(*entry) : nullptr;
  }
  return nullptr;
}

// The refusal the entry shows, or none for an enabled entry: the rule's own
// check, with these differences.
std::optional<Refusal> listed_refusal(const Shard& shard, const ActionRow& row, const std::string& character_id,
                                      const TargetRef& target) {
  const std::string_view action_id = row.id;
  // The earth-moving actions of a tile ask for the shovel before anything
  // else, packing included, although a packing request needs no tool.
  if ((action_id == "pack_ground" || action_id == "flatten_tile" || action_id == "level_tile") &&
      !has_item(shard, character_id, "shovel", 1)) {
    return kListRequiresShovel;
  }

  // Designing is offered without asking which design: the check runs as if
  // the player had picked the catalogue's first.
  static const protocol::JsonText no_params;
  static const protocol::JsonText wall_design =
      protocol::JsonText::of_value(nlohmann::json{{"design_id", WALL_DESIGNS[0]}});
  static const protocol::JsonText floor_design =
      protocol::JsonText::of_value(nlohmann::json{{"design_id", FLOOR_DESIGNS[0]}});
  const protocol::JsonText& params =
      action_id == "design_wall" ? wall_design : action_id == "design_floor" ? floor_design : no_params;

  std::optional<Refusal> refusal = row.rule().refusal(shard, RuleInput{character_id, target, params});
  if (refusal && unmirrored(action_id, refusal->code)) return std::nullopt;
  if (refusal) return refusal;

  // A part counts as built once its progress reaches its required count,
  // with a missing required count taken as 1 (building takes it as 10).
  if (action_id == "build_wall" || action_id == "build_floor") {
    const nlohmann::json* state = listed_part_state(shard.world().structures, target);
    if (state != nullptr && is_fully_built(*state)) return kListAlreadyBuilt;
  }
  return std::nullopt;
}

// One entry from the row's display; the reason is kept only for a disabled
// entry.
protocol::AvailableActionDto entry_of(std::string_view action_id, const ActionDefinition* definition,
                                      std::string_view reason, bool enabled) {
  protocol::AvailableActionDto entry;
  entry.id = std::string(action_id);
  if (definition != nullptr) {
    entry.display_name = std::string(definition->display_name);
    entry.toolbar_label = std::string(definition->toolbar_label);
    entry.duration_seconds = definition->duration_seconds;
    entry.stamina_cost = definition->stamina_cost;
    entry.minimum_stamina_to_start = definition->stamina_cost;
    if (definition->required_tool) entry.required_tool = std::string(*definition->required_tool);
    entry.inputs = definition_inputs(*definition);
    entry.outputs = definition_outputs(*definition);
  }
  entry.enabled = enabled;
  if (!enabled) entry.unavailable_reason = std::string(reason);
  return entry;
}

protocol::AvailableActionDto listed_entry(const Shard& shard, const ActionRow& row, const std::string& character_id,
                                          const TargetRef& target) {
  auto refusal = listed_refusal(shard, row, character_id, target);
  return entry_of(row.id, row.display ? &*row.display : nullptr, refusal ? refusal->reason : std::string_view{},
                  !refusal);
}

// The kind of a tree by its state; none for anything else.
OfferedFor entity_kind(const Shard& shard, const TargetRef::Entity& entity) {
  auto tree = shard.world().trees.find(entity.entity_id);
  if (tree == shard.world().trees.end()) return OfferedFor::none;
  if (tree->second.state == "standing") return OfferedFor::standing_tree;
  if (tree->second.state == "fallen") return OfferedFor::fallen_tree;
  return OfferedFor::none;
}

// The kind of list the target asks for; none for a target that is offered
// nothing (a border, a part or an entity that names nothing listed).
OfferedFor offered_kind(const Shard& shard, const TargetRef& target) {
  struct Visitor {
    const Shard& shard;
    const TargetRef& target;
    OfferedFor operator()(const TargetRef::Tile&) const { return OfferedFor::tile; }
    OfferedFor operator()(const TargetRef::Corner&) const { return OfferedFor::corner; }
    OfferedFor operator()(const TargetRef::Border&) const { return OfferedFor::none; }
    OfferedFor operator()(const TargetRef::CaveWall&) const { return OfferedFor::cave_wall; }
    OfferedFor operator()(const TargetRef::StructurePart&) const {
      if (parse_wall_part_target(target)) return OfferedFor::wall_side;
      if (parse_surface_part_target(target)) return OfferedFor::surface;
      return OfferedFor::none;
    }
    OfferedFor operator()(const TargetRef::ItemPile&) const { return OfferedFor::item_pile; }
    OfferedFor operator()(const TargetRef::Entity& entity) const { return entity_kind(shard, entity); }
  };
  return std::visit(Visitor{shard, target}, target.value);
}

}  // namespace

protocol::AvailableActionDto build_available_action(std::string_view action_id, std::string_view reason,
                                                    bool enabled) {
  return entry_of(action_id, action_definition(action_id), reason, enabled);
}

void mark_out_of_reach(std::vector<protocol::AvailableActionDto>& actions) {
  for (auto& entry : actions) {
    entry.enabled = false;
    entry.unavailable_reason = std::string(kTooFarAway);
  }
}

}  // namespace orvel::simulation::actions

namespace orvel::simulation {

// The entries for the target's kind, in table order; every entry is
// disabled with "Too far away" when the character (missing or not) does not
// reach the target.
AvailableActions::Reply AvailableActions::perform(Shard& shard, const AvailableActions& command) {
  std::vector<protocol::AvailableActionDto> listed;
  const actions::OfferedFor kind = actions::offered_kind(shard, command.target);
  if (kind == actions::OfferedFor::none) return listed;
  for (const actions::ActionRow& row : actions::action_table()) {
    if (offered(row.offered_for, kind)) listed.push_back(actions::listed_entry(shard, row, command.character_id, command.target));
  }
  if (!actions::target_in_reach(shard.world(), command.character_id, command.target)) actions::mark_out_of_reach(listed);
  return listed;
}

}  // namespace orvel::simulation
