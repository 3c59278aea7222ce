// The list of available actions. Each entry asks its rule's own check (the
// same code a request runs) and shows the failing check's short reason; where
// the list deliberately differs from the rule, the row's listing says how.
#include "simulation/actions/availability.hpp"

#include <optional>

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

// The refusal the entry shows, or none for an enabled entry: the rule's own
// check, except where the row's listing says otherwise.
std::optional<Refusal> listed_refusal(const Shard& shard, const ActionRow& row, const std::string& character_id,
                                      const TargetRef& target) {
  const Listing& listing = row.listing;
  if (!listing.tool_first_reason.empty() && row.display && row.display->required_tool &&
      !has_item(shard, character_id, *row.display->required_tool, 1)) {
    return Refusal{"missing_tool", "", listing.tool_first_reason, {}};
  }
  static const protocol::JsonText no_params;
  const RuleInput input{character_id, target, listing.params != nullptr ? listing.params() : no_params};
  std::optional<Refusal> refusal = row.rule().refusal(shard, input);
  if (refusal && !listing.unshown_refusal.empty() && refusal->code == listing.unshown_refusal) return std::nullopt;
  if (refusal) return refusal;
  if (listing.after_rule != nullptr) {
    if (const Refusal* after = listing.after_rule(shard, input)) return *after;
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
