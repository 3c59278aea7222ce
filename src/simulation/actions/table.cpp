// The table of actions. The rows stand in the order the lists of available
// actions show them, which is why building a scaffold comes between the
// terraforming and the caving rows.
#include "simulation/actions/table.hpp"

#include <array>

#include "simulation/actions/building.hpp"
#include "simulation/actions/caving.hpp"
#include "simulation/actions/crafting.hpp"
#include "simulation/actions/forestry.hpp"
#include "simulation/actions/terraforming.hpp"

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

using enum OfferedFor;

constexpr auto kActions = std::to_array<ActionRow>({
    {.id = "pack_ground",
     .rule = terraforming::handle_pack_ground,
     .offered_for = tile,
     .display = {{"Pack Ground", "Pack\nGround", kNone, kNone, kShovel, kDigging, 2.0f, 4.0f}}},
    {.id = "flatten_tile",
     .rule = terraforming::handle_flatten_tile,
     .offered_for = tile,
     .display = {{"Flatten", "Flatten", kOneDirt, kOneDirt, kShovel, kDigging, 2.0f, 4.0f}}},
    {.id = "level_tile",
     .rule = terraforming::handle_level_tile,
     .offered_for = tile,
     .display = {{"Level Tile", "Level", kOneDirt, kOneDirt, kShovel, kDigging, 2.0f, 4.0f}}},
    {.id = "lower_corner",
     .rule = []() -> const ActionRule& { return terraforming::change_corner_height(-1); },
     .offered_for = corner,
     .display = {{"Lower Corner", "Lower\nCorner", kNone, kOneDirt, kShovel, kDigging, 2.0f, 4.0f}}},
    {.id = "raise_corner",
     .rule = []() -> const ActionRule& { return terraforming::change_corner_height(+1); },
     .offered_for = corner,
     .display = {{"Raise Corner", "Raise\nCorner", kOneDirt, kNone, kShovel, kDigging, 2.0f, 4.0f}}},
    {.id = "build_scaffold",
     .rule = building::handle_build_scaffold,
     .offered_for = tile,
     .display = {{"Build Scaffold", "Build\nScaffold", kNone, kNone, kHammer, kCarpentry, 4.0f, 6.0f}}},
    {.id = "open_mine",
     .rule = caving::handle_open_mine,
     .offered_for = tile,
     .display = {{"Open Mine", "Open\nMine", kNone, kNone, kPickaxe, kDigging, 3.0f, 10.0f}}},
    {.id = "mine_cave_wall",
     .rule = []() -> const ActionRule& { return caving::mine_cave_wall_with_slope(0); },
     .offered_for = cave_wall,
     .fast_mining = true,
     .display = {{"Mine Cave Wall", "Mine", kNone, kNone, kPickaxe, kDigging, 2.0f, 10.0f}}},
    {.id = "mine_cave_wall_down",
     .rule = []() -> const ActionRule& { return caving::mine_cave_wall_with_slope(-20); },
     .offered_for = cave_wall,
     .fast_mining = true,
     .display = {{"Mine Down", "Mine\nDown", kNone, kNone, kPickaxe, kDigging, 2.0f, 10.0f}}},
    {.id = "design_wall",
     .rule = building::handle_design_wall,
     .offered_for = wall_side,
     .display = {{"Design Wall", "Design\nWall", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f}}},
    {.id = "build_wall",
     .rule = building::handle_build_wall,
     .offered_for = wall_side,
     .display = {{"Build Wall", "Build\nWall", kOneLog, kNone, kHammer, kCarpentry, 4.0f, 6.0f}}},
    // The planning rows name no tool, although their rule asks for a hammer:
    // the row is what clients are shown.
    {.id = "plan_floor_scaffold",
     .rule = []() -> const ActionRule& { return building::plan_surface_scaffold("floor"); },
     .offered_for = tile,
     .display = {{"Plan Floor", "Plan\nFloor", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f}}},
    {.id = "plan_ceiling_scaffold",
     .rule = []() -> const ActionRule& { return building::plan_surface_scaffold("ceiling"); },
     .offered_for = tile,
     .display = {{"Plan Ceiling", "Plan\nCeiling", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f}}},
    {.id = "design_floor",
     .rule = building::handle_design_floor,
     .offered_for = surface,
     .display = {{"Design Surface", "Design\nSurface", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f}}},
    {.id = "build_floor",
     .rule = building::handle_build_floor,
     .offered_for = surface,
     .display = {{"Build Surface", "Build\nSurface", kOneLog, kNone, kHammer, kCarpentry, 4.0f, 6.0f}}},
    {.id = "remove_scaffold",
     .rule = building::handle_remove_scaffold,
     .offered_for = wall_side | surface,
     .display = {{"Remove Scaffold", "Remove\nScaffold", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f}}},
    // The whole structures document from a client: its rule checks the
    // document and nothing else.
    {.id = "sync_structures",
     .rule = building::handle_sync_structures,
     .offered_for = none,
     .precheck = Precheck::none,
     .display = std::nullopt},
    {.id = "pick_up_item",
     .rule = crafting::handle_pick_up_item,
     .offered_for = item_pile,
     .display = {{"Pick Up", "Pick\nUp", kNone, kNone, kNoTool, kNoSkill, 0.0f, 0.0f}}},
    {.id = "fell_tree",
     .rule = forestry::handle_fell_tree,
     .offered_for = standing_tree,
     .display = {{"Cut Tree", "Cut\nTree", kNone, kNone, kAxe, kWoodcutting, 4.0f, 12.0f}}},
    {.id = "chop_tree",
     .rule = forestry::handle_chop_tree,
     .offered_for = fallen_tree,
     .display = {{"Chop Tree", "Chop\nTree", kNone, kFourLogs, kAxe, kWoodcutting, 4.0f, 12.0f}}},
    // Crafting looks at no target, and what it needs of the character its
    // rule checks.
    {.id = "craft_item",
     .rule = crafting::handle_craft_item,
     .offered_for = none,
     .precheck = Precheck::none,
     .display = std::nullopt},
});

}  // namespace

std::span<const ActionRow> action_table() noexcept { return kActions; }

const ActionRow* find_action(std::string_view id) noexcept {
  for (const ActionRow& row : kActions) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace orvel::simulation::actions
