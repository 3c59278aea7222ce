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

// Item lists the rows show as consumed or produced, each one item name with a count. flatten_tile
// and level_tile name kOneDirt on both sides, so their shown dirt balance is zero, while
// lower_corner only produces one dirt and raise_corner only consumes one; build_wall and
// build_floor each show one log consumed.
constexpr std::array<ActionItem, 1> kOneDirt{{{"dirt", 1}}};
constexpr std::array<ActionItem, 1> kOneLog{{{"log", 1}}};
// Four matches kLogsPerTree in forestry.cpp, the number of logs chop_tree's apply adds to the
// inventory; nothing ties this shown count to that constant, so a change to one must be made to
// the other as well.
constexpr std::array<ActionItem, 1> kFourLogs{{{"log", 4}}};

// Tool and skill names the rows show, as plain text that nothing here compares. forestry.cpp keeps
// its own "axe" and "woodcutting" for its checks and experience, so the names here and in the
// rules stay in step only by being spelled the same.
constexpr std::string_view kShovel = "shovel";
constexpr std::string_view kPickaxe = "pickaxe";
constexpr std::string_view kHammer = "hammer";
constexpr std::string_view kAxe = "axe";
// Digging is the skill shown for all five terraforming rows and for all three caving rows
// (open_mine and both cave-wall mining rows).
constexpr std::string_view kDigging = "digging";
constexpr std::string_view kCarpentry = "carpentry";
constexpr std::string_view kWoodcutting = "woodcutting";
// The listing reason of pack_ground, flatten_tile and level_tile, the three rows that give
// tool_first_reason; the two corner rows name the shovel too but set no listing.
constexpr std::string_view kRequiresShovel = "Requires shovel";
// The refusal code both cave-wall mining rows give as unshown_refusal; remove_scaffold gives
// "building_support" the same way, as text in place.
constexpr std::string_view kMissingCave = "missing_cave";

using enum OfferedFor;

// Exactly 21 rows, the count std::to_array takes from the list. Each row's rule is a function
// returning a reference to its family's rule object rather than the object itself, which lets the
// table stay constexpr while the rules are defined in their own files. Designated initializers
// must follow the member order of ActionRow, so a new row gives its fields in the order used here,
// and any field it leaves out takes its default. offered_for combines target kinds with |, as
// remove_scaffold does with wall_side | surface.
constexpr auto kActions = std::to_array<ActionRow>({
    // The earth-moving actions of a tile are listed as asking for the shovel
    // before anything else, packing included, although a packing request
    // needs no tool.
    {.id = "pack_ground",
     .rule = terraforming::pack_ground_rule,
     .offered_for = tile,
     .display = ActionDefinition{.display_name = "Pack Ground",
                                 .toolbar_label = "Pack\nGround",
                                 .required_tool = kShovel,
                                 .skill = kDigging,
                                 .duration_seconds = 2.0f,
                                 .stamina_cost = 4.0f},
     .listing = {.tool_first_reason = kRequiresShovel}},
    {.id = "flatten_tile",
     .rule = terraforming::flatten_tile_rule,
     .offered_for = tile,
     .display = ActionDefinition{.display_name = "Flatten",
                                 .toolbar_label = "Flatten",
                                 .consumed = kOneDirt,
                                 .produced = kOneDirt,
                                 .required_tool = kShovel,
                                 .skill = kDigging,
                                 .duration_seconds = 2.0f,
                                 .stamina_cost = 4.0f},
     .listing = {.tool_first_reason = kRequiresShovel}},
    {.id = "level_tile",
     .rule = terraforming::level_tile_rule,
     .offered_for = tile,
     .display = ActionDefinition{.display_name = "Level Tile",
                                 .toolbar_label = "Level",
                                 .consumed = kOneDirt,
                                 .produced = kOneDirt,
                                 .required_tool = kShovel,
                                 .skill = kDigging,
                                 .duration_seconds = 2.0f,
                                 .stamina_cost = 4.0f},
     .listing = {.tool_first_reason = kRequiresShovel}},
    {.id = "lower_corner",
     .rule = terraforming::lower_corner_rule,
     .offered_for = corner,
     .display = ActionDefinition{.display_name = "Lower Corner",
                                 .toolbar_label = "Lower\nCorner",
                                 .produced = kOneDirt,
                                 .required_tool = kShovel,
                                 .skill = kDigging,
                                 .duration_seconds = 2.0f,
                                 .stamina_cost = 4.0f}},
    {.id = "raise_corner",
     .rule = terraforming::raise_corner_rule,
     .offered_for = corner,
     .display = ActionDefinition{.display_name = "Raise Corner",
                                 .toolbar_label = "Raise\nCorner",
                                 .consumed = kOneDirt,
                                 .required_tool = kShovel,
                                 .skill = kDigging,
                                 .duration_seconds = 2.0f,
                                 .stamina_cost = 4.0f}},
    {.id = "build_scaffold",
     .rule = building::build_scaffold_rule,
     .offered_for = tile,
     .display = ActionDefinition{.display_name = "Build Scaffold",
                                 .toolbar_label = "Build\nScaffold",
                                 .required_tool = kHammer,
                                 .skill = kCarpentry,
                                 .duration_seconds = 4.0f,
                                 .stamina_cost = 6.0f}},
    {.id = "open_mine",
     .rule = caving::open_mine_rule,
     .offered_for = tile,
     .display = ActionDefinition{.display_name = "Open Mine",
                                 .toolbar_label = "Open\nMine",
                                 .required_tool = kPickaxe,
                                 .skill = kDigging,
                                 .duration_seconds = 3.0f,
                                 .stamina_cost = 10.0f}},
    // The list does not strike the wall: a wall it finds minable is offered.
    {.id = "mine_cave_wall",
     .rule = caving::mine_cave_wall_rule,
     .offered_for = cave_wall,
     .fast_mining = true,
     .display = ActionDefinition{.display_name = "Mine Cave Wall",
                                 .toolbar_label = "Mine",
                                 .required_tool = kPickaxe,
                                 .skill = kDigging,
                                 .duration_seconds = 2.0f,
                                 .stamina_cost = 10.0f},
     .listing = {.unshown_refusal = kMissingCave}},
    {.id = "mine_cave_wall_down",
     .rule = caving::mine_cave_wall_down_rule,
     .offered_for = cave_wall,
     .fast_mining = true,
     .display = ActionDefinition{.display_name = "Mine Down",
                                 .toolbar_label = "Mine\nDown",
                                 .required_tool = kPickaxe,
                                 .skill = kDigging,
                                 .duration_seconds = 2.0f,
                                 .stamina_cost = 10.0f},
     .listing = {.unshown_refusal = kMissingCave}},
    // Designing is offered without asking which design: the list checks it
    // as if the player had picked the catalogue's first.
    {.id = "design_wall",
     .rule = building::design_wall_rule,
     .offered_for = wall_side,
     .display = ActionDefinition{.display_name = "Design Wall", .toolbar_label = "Design\nWall"},
     .listing = {.params = building::first_wall_design}},
    // A part already built is listed as such.
    {.id = "build_wall",
     .rule = building::build_wall_rule,
     .offered_for = wall_side,
     .display = ActionDefinition{.display_name = "Build Wall",
                                 .toolbar_label = "Build\nWall",
                                 .consumed = kOneLog,
                                 .required_tool = kHammer,
                                 .skill = kCarpentry,
                                 .duration_seconds = 4.0f,
                                 .stamina_cost = 6.0f},
     .listing = {.after_rule = building::listed_as_built}},
    // The planning rows name no tool, although their rule asks for a hammer:
    // the row is what clients are shown.
    {.id = "plan_floor_scaffold",
     .rule = building::plan_floor_scaffold_rule,
     .offered_for = tile,
     .display = ActionDefinition{.display_name = "Plan Floor", .toolbar_label = "Plan\nFloor"}},
    {.id = "plan_ceiling_scaffold",
     .rule = building::plan_ceiling_scaffold_rule,
     .offered_for = tile,
     .display = ActionDefinition{.display_name = "Plan Ceiling", .toolbar_label = "Plan\nCeiling"}},
    {.id = "design_floor",
     .rule = building::design_floor_rule,
     .offered_for = surface,
     .display = ActionDefinition{.display_name = "Design Surface", .toolbar_label = "Design\nSurface"},
     .listing = {.params = building::first_floor_design}},
    {.id = "build_floor",
     .rule = building::build_floor_rule,
     .offered_for = surface,
     .display = ActionDefinition{.display_name = "Build Surface",
                                 .toolbar_label = "Build\nSurface",
                                 .consumed = kOneLog,
                                 .required_tool = kHammer,
                                 .skill = kCarpentry,
                                 .duration_seconds = 4.0f,
                                 .stamina_cost = 6.0f},
     .listing = {.after_rule = building::listed_as_built}},
    // The floors and ceilings a wall scaffold carries are tested only when
    // the scaffold is removed, not by the list.
    {.id = "remove_scaffold",
     .rule = building::remove_scaffold_rule,
     .offered_for = wall_side | surface,
     .display = ActionDefinition{.display_name = "Remove Scaffold", .toolbar_label = "Remove\nScaffold"},
     .listing = {.unshown_refusal = "building_support"}},
    // The whole structures document from a client: its rule checks the
    // document and nothing else.
    {.id = "sync_structures",
     .rule = building::sync_structures_rule,
     .offered_for = none,
     .precheck = Precheck::none,
     .params_sent_whole = true,
     .display = std::nullopt},
    {.id = "pick_up_item",
     .rule = crafting::pick_up_item_rule,
     .offered_for = item_pile,
     .display = ActionDefinition{.display_name = "Pick Up", .toolbar_label = "Pick\nUp"}},
    {.id = "fell_tree",
     .rule = forestry::fell_tree_rule,
     .offered_for = standing_tree,
     .display = ActionDefinition{.display_name = "Cut Tree",
                                 .toolbar_label = "Cut\nTree",
                                 .required_tool = kAxe,
                                 .skill = kWoodcutting,
                                 .duration_seconds = 4.0f,
                                 .stamina_cost = 12.0f}},
    {.id = "chop_tree",
     .rule = forestry::chop_tree_rule,
     .offered_for = fallen_tree,
     .display = ActionDefinition{.display_name = "Chop Tree",
                                 .toolbar_label = "Chop\nTree",
                                 .produced = kFourLogs,
                                 .required_tool = kAxe,
                                 .skill = kWoodcutting,
                                 .duration_seconds = 4.0f,
                                 .stamina_cost = 12.0f}},
    // Crafting looks at no target, and what it needs of the character its
    // rule checks; a request takes its recipe's time.
    {.id = "craft_item",
     .rule = crafting::craft_item_rule,
     .offered_for = none,
     .precheck = Precheck::none,
     .display = std::nullopt,
     .timing = crafting::recipe_timing},
});

}  // namespace

// The span views the namespace-scope constexpr array, which has static storage, so it stays valid
// for the whole run and keeps the rows in the order the lists show them.
std::span<const ActionRow> action_table() noexcept { return kActions; }

// A linear scan of at most 21 rows comparing ids byte for byte, with no trimming or case folding.
// It returns null for an id that is not listed, which RequestAction::perform answers with an
// "unknown_action" refusal before any pre-check or rule runs. Only sync_structures and craft_item
// set precheck to none, and perform runs precheck_action only for rows whose precheck is
// character_and_reach. The first row with a matching id wins, so a repeated id would leave its
// later row unreachable.
const ActionRow* find_action(std::string_view id) noexcept {
  for (const ActionRow& row : kActions) {
    // The returned pointer points into the static array, never to a copy, so callers may keep it
    // for as long as they like.
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace orvel::simulation::actions
