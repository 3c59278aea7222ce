// The forestry rules. A tree is named by an entity target carrying its id;
// the checks find it and test its state, the applies change or remove it
// and mark its row (a tree gone from the world is deleted from the store).
#include "simulation/actions/forestry.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "simulation/entity_values.hpp"
#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation::actions::forestry {
namespace {

using protocol::TargetRef;
using protocol::WorldDelta;

constexpr std::string_view kAxe = "axe";
constexpr std::string_view kLog = "log";
constexpr std::uint32_t kLogsPerTree = 4;
constexpr std::string_view kStanding = "standing";
constexpr std::string_view kFallen = "fallen";
// A tree that has no fall direction yet falls a quarter turn from its yaw.
constexpr float kQuarterTurn = 1.5707964f;
constexpr Experience kFellExperience{"woodcutting", 1.5f};
constexpr Experience kChopExperience{"woodcutting", 2.0f};

// The list offers felling only for standing trees and chopping only for
// fallen ones, so the tree refusals need no reason of their own.
const Refusal kFellInvalidTarget{"invalid_target", "Cut tree requires a tree target", "", {}};
const Refusal kFellMissingTool{"missing_tool", "Cutting trees requires an axe", "Requires axe", {}};
const Refusal kMissingTree{"missing_tree", "Tree does not exist", "", {}};
const Refusal kAlreadyCut{"invalid_tree_state", "Tree is already cut", "", {}};
const Refusal kChopInvalidTarget{"invalid_target", "Chop tree requires a fallen tree target", "", {}};
const Refusal kChopMissingTool{"missing_tool", "Chopping trees requires an axe", "Requires axe", {}};
const Refusal kNotFallen{"invalid_tree_state", "Tree must be cut down first", "", {}};

struct TreePlan {
  std::string tree_id;
};

// The checks both rules run, in order: the target's kind, the axe, the tree,
// its state.
struct TreeChecks {
  const Refusal& invalid_target;
  const Refusal& missing_tool;
  std::string_view state;
  const Refusal& wrong_state;
};

Checked<TreePlan> check_tree(const Shard& shard, const RuleInput& input, const TreeChecks& checks) {
  const auto* target = target_as<TargetRef::Entity>(input.target);
  if (target == nullptr) return std::unexpected(checks.invalid_target);
  if (!has_item(shard, input.character_id, kAxe, 1)) return std::unexpected(checks.missing_tool);
  const auto tree = shard.world().trees.find(target->entity_id);
  if (tree == shard.world().trees.end()) return std::unexpected(kMissingTree);
  if (tree->second.state != checks.state) return std::unexpected(checks.wrong_state);
  return TreePlan{target->entity_id};
}

// fell_tree: the tree lies down; it keeps a fall direction already chosen.
std::vector<WorldDelta> apply_fell_tree(Shard& shard, const RuleInput&, TreePlan&& plan) {
  std::vector<WorldDelta> deltas;
  const auto tree = shard.world().trees.find(plan.tree_id);
  if (tree == shard.world().trees.end()) return deltas;
  protocol::TreeInstance& fallen = tree->second;
  fallen.state = std::string(kFallen);
  // Also true for −0.0; a NaN fall direction is left as it is.
  if (fallen.fall_yaw == 0.0f) fallen.fall_yaw = fallen.yaw + kQuarterTurn;
  deltas.push_back(WorldDelta{WorldDelta::TreeUpdated{tree_value(fallen)}});
  shard.pending().tree(plan.tree_id);
  return deltas;
}

// chop_tree: the fallen tree becomes four logs.
std::vector<WorldDelta> apply_chop_tree(Shard& shard, const RuleInput& input, TreePlan&& plan) {
  std::vector<WorldDelta> deltas;
  shard.world().trees.erase(plan.tree_id);
  shard.pending().tree(plan.tree_id);
  auto inventory = add_items(shard, input.character_id, std::string(kLog), kLogsPerTree);
  shard.pending().character(input.character_id);
  deltas.push_back(WorldDelta{WorldDelta::TreeRemoved{std::move(plan.tree_id)}});
  deltas.push_back(WorldDelta{WorldDelta::InventoryUpdated{input.character_id, std::move(inventory)}});
  return deltas;
}

const TreeChecks kFellChecks{kFellInvalidTarget, kFellMissingTool, kStanding, kAlreadyCut};
const TreeChecks kChopChecks{kChopInvalidTarget, kChopMissingTool, kFallen, kNotFallen};

constexpr Rule<TreePlan> kFellTree{
    [](const Shard& shard, const RuleInput& input) { return check_tree(shard, input, kFellChecks); }, apply_fell_tree,
    kFellExperience};
constexpr Rule<TreePlan> kChopTree{
    [](const Shard& shard, const RuleInput& input) { return check_tree(shard, input, kChopChecks); }, apply_chop_tree,
    kChopExperience};

}  // namespace

const ActionRule& fell_tree_rule() { return kFellTree; }
const ActionRule& chop_tree_rule() { return kChopTree; }

}  // namespace orvel::simulation::actions::forestry
