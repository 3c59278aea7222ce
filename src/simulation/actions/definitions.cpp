// The action definition table and the duration of a request.
#include "simulation/actions/definitions.hpp"

#include <array>

#include "simulation/recipes.hpp"
#include "simulation/shard.hpp"
#include "simulation/skills.hpp"
#include "support/numeric.hpp"

namespace orvel::simulation::actions {
namespace {

constexpr std::array<ActionItem, 1> kOneDirt{{{"dirt", 1}}};
constexpr std::array<ActionItem, 1> kOneLog{{{"log", 1}}};
constexpr std::array<ActionItem, 1> kFourLogs{{{"log", 4}}};
constexpr std::span<const ActionItem> kNone{};

constexpr std::string_view kShovel = "shovel";
constexpr std::string_view kPickaxe = "pickaxe";
constexpr std::string_view kHammer = "hammer";
constexpr std::string_view kAxe = "axe";
constexpr std::string_view kDigging = "digging";
constexpr std::string_view kCarpentry = "carpentry";
constexpr std::string_view kWoodcutting = "woodcutting";
constexpr std::optional<std::string_view> kNoTool{};
constexpr std::optional<std::string_view> kNoSkill{};

}  // namespace

constexpr std::array<ActionDefinition, 19> ACTION_DEFINITIONS{{
    {"pack_ground", "Pack Ground", "Pack\nGround", kNone, kNone, kShovel, kDigging, 2.0f, 4.0f},
    {"flatten_tile", "Flatten", "Flatten", kOneDirt, kOneDirt, kShovel, kDigging, 2.0f, 4.0f},
    {"level_tile", "Level Tile", "Level", kOneDirt, kOneDirt, kShovel, kDigging, 2.0f, 4.0f},
    {"lower_corner", "Lower Corner", "Lower\nCorner", kNone, kOneDirt, kShovel, kDigging, 2.0f, 4.0f},
    {"raise_corner", "Raise Corner", "Raise\nCorner", kOneDirt, kNone, kShovel, kDigging, 2.0f, 4.0f},
    {"open_mine", "Open Mine", "Open\nMine", kNone, kNone, kPickaxe, kDigging, 3.0f, 10.0f},
    {"mine_cave_wall", "Mine Cave Wall", "Mine", kNone, kNone, kPickaxe, kDigging, 2.0f, 10.0f},
    {"mine_cave_wall_down", "Mine Down", "Mine\nDown", kNone, kNone, kPickaxe, kDigging, 2.0f, 10.0f},
    {"build_scaffold", "Build Scaffold", "Build\nScaffold", kNone, kNone, kHammer, kCarpentry, 4.0f, 6.0f},
    {"design_wall", "Design Wall", "Design\nWall", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f},
    {"build_wall", "Build Wall", "Build\nWall", kOneLog, kNone, kHammer, kCarpentry, 4.0f, 6.0f},
    // The planning rows name no tool, although their rule asks for a hammer:
    // the row is what clients are shown.
    {"plan_floor_scaffold", "Plan Floor", "Plan\nFloor", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f},
    {"plan_ceiling_scaffold", "Plan Ceiling", "Plan\nCeiling", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f},
    {"design_floor", "Design Surface", "Design\nSurface", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f},
    {"build_floor", "Build Surface", "Build\nSurface", kOneLog, kNone, kHammer, kCarpentry, 4.0f, 6.0f},
    {"remove_scaffold", "Remove Scaffold", "Remove\nScaffold", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f},
    {"pick_up_item", "Pick Up", "Pick\nUp", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f},
    {"fell_tree", "Cut Tree", "Cut\nTree", kNone, kNone, kAxe, kWoodcutting, 4.0f, 12.0f},
    {"chop_tree", "Chop Tree", "Chop\nTree", kNone, kFourLogs, kAxe, kWoodcutting, 4.0f, 12.0f},
}};

const ActionDefinition* action_definition(std::string_view id) noexcept {
  for (const auto& definition : ACTION_DEFINITIONS) {
    if (definition.id == id) return &definition;
  }
  return nullptr;
}

std::vector<protocol::ItemStack> collect_action_items(std::span<const ActionItem> items) {
  std::vector<protocol::ItemStack> stacks;
  stacks.reserve(items.size());
  for (const auto& item : items) stacks.push_back(protocol::ItemStack{std::string(item.item_id), item.quantity});
  return stacks;
}

std::vector<protocol::ItemStack> definition_inputs(const ActionDefinition& definition) {
  return collect_action_items(definition.consumed);
}

std::vector<protocol::ItemStack> definition_outputs(const ActionDefinition& definition) {
  return collect_action_items(definition.produced);
}

float duration_factor(std::uint32_t level) noexcept {
  const std::uint32_t steps = level == 0 ? 0 : level - 1;
  return nan_max(static_cast<float>(steps) * -0.01f + 1.0f, 0.7f);
}

std::optional<std::pair<float, std::string_view>> action_timing_basis(std::string_view action_id,
                                                                      const protocol::JsonText& params) {
  if (action_id == "craft_item") {
    const auto recipe_id = params.string_member("recipe_id");
    if (!recipe_id) return std::nullopt;
    const RecipeDefinition* recipe = find_recipe_definition(*recipe_id);
    if (recipe == nullptr) return std::nullopt;
    // Crafting is carpentry, whatever the recipe makes.
    return std::pair{recipe->duration_seconds, kCarpentry};
  }
  const ActionDefinition* definition = action_definition(action_id);
  if (definition == nullptr || !definition->skill) return std::nullopt;
  return std::pair{definition->duration_seconds, *definition->skill};
}

float action_duration(const world::World& world, const std::string& character_id,
                      const protocol::ActionRequest& request) {
  // The client has already shown the action's time passing.
  if (request.params.bool_member("_client_completed") == true) return 0.0f;
  auto basis = action_timing_basis(request.action_id, request.params);
  if (!basis) return 0.0f;
  std::uint32_t level = 1;
  if (auto character = world.characters.find(character_id); character != world.characters.end()) {
    const auto& skills = character->second.skills;
    if (auto skill = skills.find(std::string(basis->second)); skill != skills.end()) {
      level = skill_level(skill->second.xp);
    }
  }
  return basis->first * duration_factor(level);
}

}  // namespace orvel::simulation::actions

namespace orvel::simulation {

float Shard::action_duration(const std::string& character_id, const protocol::ActionRequest& request) {
  return actions::action_duration(world_, character_id, request);
}

}  // namespace orvel::simulation
