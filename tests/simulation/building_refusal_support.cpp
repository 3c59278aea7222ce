// The building part of the rules fixture and its refusals. Tiles, as world
// tiles, all flat packed dirt and within reach of the builders on (3, 3):
// A (5, 1) a wall scaffold with a designed, a started and a built side, a
// started floor and a built ceiling; B (5, 3) a bare scaffold carrying a
// planned floor; C (5, 2) a bare scaffold; D (3, 5) nothing.
#include <string>
#include <utility>
#include <vector>

#include "rules_test_support.hpp"

namespace orvel::simulation::testing {

namespace {

using protocol::ChunkCoord;
using protocol::TargetRef;

// The fixture's document, with side A east at `east_progress`.
std::string building_document(int east_progress) {
  // A JSON document with three wall scaffolds and three surface scaffolds. A at [5,1] is the only
  // one with an owner member. Its north side is designed at 0 of 10, its south side built at 10 of
  // 10, and its east side at east_progress. A also carries a floor started at 2 of 10 and a built
  // ceiling. B at [5,3] has no wall states and carries a floor whose structure_state is empty. C
  // at [5,2] carries nothing.
  return R"({"scaffolds":[)"
         R"({"owner":"someone","tile":[5,1],"wall_designs":{},"wall_states":{)"
         R"("east":{"build_progress":)" +
         std::to_string(east_progress) +
         R"(,"build_required":10,"design_id":"window_log_wall"},)"
         R"("north":{"build_progress":0,"build_required":10,"design_id":"solid_log_wall"},)"
         R"("south":{"build_progress":10,"build_required":10,"design_id":"door_log_wall"}}},)"
         R"({"tile":[5,3],"wall_designs":{},"wall_states":{}},)"
         R"({"tile":[5,2],"wall_designs":{},"wall_states":{}}],)"
         R"("surface_scaffolds":[)"
         R"({"kind":"floor","structure_state":{"build_progress":2,"build_required":10,"design_id":"log_floor"},"tile":[5,1]},)"
         R"({"kind":"ceiling","structure_state":{"build_progress":10,"build_required":10,"design_id":"primitive_branch_roof"},"tile":[5,1]},)"
         R"({"kind":"floor","structure_state":{},"tile":[5,3]}]})";
}

// Names a wall scaffold part by its world tile written as "x:y" plus a side; for example,
// wall("5:1", "north") is A's designed north side.
TargetRef wall(const std::string& tile, const std::string& side) {
  return structure_part_target("wall_scaffold:" + tile, side);
}
// Names a surface scaffold by kind and world tile, always with the part "target"; for example,
// surface("floor", "5:3") is B's planned floor.
TargetRef surface(const std::string& kind, const std::string& tile) {
  return structure_part_target("surface_scaffold:" + kind + ":" + tile, "target");
}

}  // namespace

// Tiles are given by chunk and local tile, four tiles to a chunk side. So chunk (1,0) tile (1,1)
// is world tile (5,1) for A, and chunk (0,1) tile (3,1) is (3,5) for D. Each is set to packed dirt
// so that only the scaffold state decides the refusals.
void add_building_fixture(world::World& world) {
  set_material(world, {1, 0}, {1, 1}, "packed_dirt");  // A
  set_material(world, {1, 0}, {1, 3}, "packed_dirt");  // B
  set_material(world, {1, 0}, {1, 2}, "packed_dirt");  // C
  set_material(world, {0, 1}, {3, 1}, "packed_dirt");  // D
  // With progress 3 of 10, A's east side counts as started, which the removal and sync cases rely
  // on.
  world.structures = json_value(building_document(3));
  // builder holds a hammer and a log and passes the tool and material checks; carpenter has only
  // the hammer, so it is used for the missing_material cases.
  world.characters.emplace("builder", character("builder", -1.0f, -1.0f, {{"hammer", 1}, {"log", 1}}));
  world.characters.emplace("carpenter", character("carpenter", -1.0f, -1.0f, {{"hammer", 1}}));
}

// Each case gives a name, a character, an action, the expected error code and message, and then
// the reason the available list shows for the same target, "" where it shows none. The sync cases
// add the log line expected with the refusal.
std::vector<RefusalCase> building_refusal_cases() {
  const ChunkCoord c00{0, 0};
  const ChunkCoord c01{0, 1};
  const ChunkCoord hole{1, 1};
  // Prefix of the log lines that rejected sync_structures cases expect, joined to the rejection
  // text.
  const std::string kBuilding = "orvel_simulation::actions::building: ";
  const TargetRef grass = tile_target(c00, {3, 3});
  const TargetRef d = tile_target(c01, {3, 1});
  // a_tile, b_tile and c_tile are A, B and C as chunk (1,0) tiles, used where an action needs a
  // plain tile rather than a structure part.
  const TargetRef a_tile = tile_target({1, 0}, {1, 1});
  const TargetRef b_tile = tile_target({1, 0}, {1, 3});
  const TargetRef c_tile = tile_target({1, 0}, {1, 2});
  // Each design id is also tried on the other family, so a wall design on a floor and a floor
  // design on a wall both give invalid_design.
  const nlohmann::json solid = json_value(R"({"design_id":"solid_log_wall"})");
  const nlohmann::json log_floor = json_value(R"({"design_id":"log_floor"})");
  // Tile (0,0) of chunk (0,0), out of reach of the builders. The sync cases use it with "ghost" to
  // show that neither the target nor the character matters.
  const TargetRef far = tile_target(c00, {0, 0});
  // Within each action, the cases run roughly from the target kind through the tool, material and
  // scaffold checks to the design state. A numeric design_id counts as missing, and ids differing
  // only in case are unknown. A ceiling whose scaffold has no floor in the same document is
  // rejected even though the world has one. So is a floor tile written as 5.0. Syncing
  // building_document(2) sets A's east side back from 3, which counts as removing a started build.
  return {
      // build_scaffold
      {"scaffold on a corner", "builder", action("build_scaffold", corner_target(c00, {3, 3})), "invalid_target",
       "Build scaffold requires a tile target", ""},
      {"scaffold without a hammer", "idle", action("build_scaffold", d), "missing_tool",
       "Building scaffold requires a hammer", "Requires hammer"},
      {"scaffold on grass", "builder", action("build_scaffold", grass), "not_buildable",
       "Scaffold cannot be built on this tile", "Cannot build here"},
      {"scaffold on packed dirt a step uneven", "builder", action("build_scaffold", tile_target(c00, {3, 2})),
       "not_buildable", "Scaffold cannot be built on this tile", "Cannot build here"},
      {"scaffold in a missing chunk", "builder", action("build_scaffold", tile_target(hole, {0, 0})), "not_buildable",
       "Scaffold cannot be built on this tile", "Cannot build here"},
      {"scaffold on a scaffold with extra members", "builder", action("build_scaffold", a_tile), "already_exists",
       "Scaffold already exists", "Already exists"},

      // design_wall
      {"design a tile", "builder", action("design_wall", a_tile, solid), "invalid_target",
       "Wall design requires a wall scaffold target", ""},
      {"design without params", "builder", action("design_wall", wall("5:3", "north")), "missing_design",
       "Wall design id is required", ""},
      {"design with a number for an id", "builder",
       action("design_wall", wall("5:1", "west"), json_value(R"({"design_id":5})")), "missing_design",
       "Wall design id is required", ""},
      // The design is asked for before the scaffold; the list, which picks a
      // design itself, shows the missing scaffold.
      {"design without params and scaffold", "builder", action("design_wall", wall("3:3", "north")),
       "missing_design", "Wall design id is required", "No scaffold"},
      {"design in other case", "builder",
       action("design_wall", wall("5:3", "north"), json_value(R"({"design_id":"Solid_Log_Wall"})")),
       "invalid_design", "Unknown wall design", ""},
      {"design a floor design on a wall", "builder", action("design_wall", wall("5:3", "north"), log_floor),
       "invalid_design", "Unknown wall design", ""},
      {"design without a scaffold", "builder", action("design_wall", wall("3:3", "north"), solid), "missing_scaffold",
       "Wall scaffold does not exist", "No scaffold"},
      {"design a designed side", "builder", action("design_wall", wall("5:1", "north"), solid), "already_designed",
       "Wall is already designed", "Already designed"},

      // build_wall
      {"build a tile's wall", "builder", action("build_wall", a_tile), "invalid_target",
       "Build wall requires a wall scaffold target", ""},
      {"build a wall without a hammer", "idle", action("build_wall", wall("5:1", "north")), "missing_tool",
       "Building wall requires a hammer", "Requires hammer"},
      {"build a wall without a log", "carpenter", action("build_wall", wall("5:1", "north")), "missing_material",
       "Building wall requires a log", "Needs log"},
      {"build a wall without a scaffold", "builder", action("build_wall", wall("3:3", "north")), "missing_scaffold",
       "Wall scaffold does not exist", "No scaffold"},
      {"build an undesigned side", "builder", action("build_wall", wall("5:1", "west")), "not_designed",
       "Wall is not designed", "Design first"},
      {"build a built side", "builder", action("build_wall", wall("5:1", "south")), "already_built",
       "Wall is already built", "Already built"},

      // plan_floor_scaffold and plan_ceiling_scaffold
      {"plan a floor on a corner", "builder", action("plan_floor_scaffold", corner_target(c00, {3, 3})),
       "invalid_target", "Planning surface scaffolding requires a tile target", ""},
      {"plan a floor without a hammer", "idle", action("plan_floor_scaffold", b_tile), "missing_tool",
       "Planning requires a hammer", "Requires hammer"},
      {"plan a ceiling without a hammer", "idle", action("plan_ceiling_scaffold", b_tile), "missing_tool",
       "Planning requires a hammer", "Requires hammer"},
      {"plan a floor on grass", "builder", action("plan_floor_scaffold", grass), "not_plannable",
       "Surface scaffold cannot be planned here", "Cannot plan here"},
      {"plan a floor without a scaffold", "builder", action("plan_floor_scaffold", d), "not_plannable",
       "Surface scaffold cannot be planned here", "Cannot plan here"},
      {"plan a second floor", "builder", action("plan_floor_scaffold", b_tile), "not_plannable",
       "Surface scaffold cannot be planned here", "Cannot plan here"},
      {"plan a ceiling without a floor", "builder", action("plan_ceiling_scaffold", c_tile), "not_plannable",
       "Surface scaffold cannot be planned here", "Cannot plan here"},
      {"plan a second ceiling", "builder", action("plan_ceiling_scaffold", a_tile), "not_plannable",
       "Surface scaffold cannot be planned here", "Cannot plan here"},

      // design_floor
      {"design a floor on a wall", "builder", action("design_floor", wall("5:3", "north"), log_floor),
       "invalid_target", "Floor design requires a surface scaffold target", ""},
      {"design a floor without params", "builder", action("design_floor", surface("floor", "5:3")), "missing_design",
       "Floor design id is required", ""},
      {"design a floor in other case", "builder",
       action("design_floor", surface("floor", "5:3"), json_value(R"({"design_id":"Log_Floor"})")),
       "invalid_design", "Unknown floor design", ""},
      {"design a wall design on a floor", "builder", action("design_floor", surface("floor", "5:3"), solid),
       "invalid_design", "Unknown floor design", ""},
      {"design a missing floor", "builder", action("design_floor", surface("floor", "5:2"), log_floor),
       "missing_scaffold", "Surface scaffold does not exist", "No scaffold"},
      {"design a designed floor", "builder", action("design_floor", surface("floor", "5:1"), log_floor),
       "already_designed", "Floor is already designed", "Already designed"},

      // build_floor
      {"build a tile's floor", "builder", action("build_floor", a_tile), "invalid_target",
       "Build floor requires a surface scaffold target", ""},
      {"build a floor without a hammer", "idle", action("build_floor", surface("ceiling", "5:1")), "missing_tool",
       "Building floor requires a hammer", "Requires hammer"},
      {"build a floor without a log", "carpenter", action("build_floor", surface("floor", "5:1")),
       "missing_material", "Building floor requires a log", "Needs log"},
      {"build a missing floor", "builder", action("build_floor", surface("floor", "5:2")), "missing_scaffold",
       "Surface scaffold does not exist", "No scaffold"},
      {"build a planned floor", "builder", action("build_floor", surface("floor", "5:3")), "not_designed",
       "Floor is not designed", "Design first"},
      {"build a built ceiling", "builder", action("build_floor", surface("ceiling", "5:1")), "already_built",
       "Floor is already built", "Already built"},

      // remove_scaffold
      {"remove a tile", "builder", action("remove_scaffold", a_tile), "invalid_target",
       "Remove scaffold requires a scaffold target", ""},
      {"remove an unreadable part", "builder", action("remove_scaffold", wall("5", "north")), "invalid_target",
       "Remove scaffold requires a scaffold target", ""},
      {"remove a missing scaffold", "builder", action("remove_scaffold", wall("3:3", "north")), "missing_scaffold",
       "Wall scaffold does not exist", "No scaffold"},
      {"remove a scaffold with a started side", "builder", action("remove_scaffold", wall("5:1", "north")),
       "building_started", "Cannot remove scaffolding after wall building has started", "Building started"},
      // The list does not look at what stands on the scaffold.
      {"remove a scaffold carrying a floor", "builder", action("remove_scaffold", wall("5:3", "west")),
       "building_support", "Cannot remove scaffolding while floors or ceilings depend on it", ""},
      {"remove a ceiling of a tile with only a floor", "builder", action("remove_scaffold", surface("ceiling", "5:3")),
       "missing_scaffold", "Surface scaffold does not exist", "No scaffold"},
      {"remove a started floor", "builder", action("remove_scaffold", surface("floor", "5:1")), "building_started",
       "Cannot remove scaffolding after building has started", "Building started"},

      // sync_structures: no character, no reach, the target unread.
      {"sync without a document", "ghost", action("sync_structures", far), "invalid_structures",
       "Structures snapshot must be an object", ""},
      {"sync an array", "ghost", action("sync_structures", far, json_value("[]")), "invalid_structures",
       "Structures snapshot must be an object", ""},
      {"sync a ceiling whose floor only the world has", "ghost",
       action("sync_structures", far,
              json_value(R"({"scaffolds":[{"tile":[5,1]}],"surface_scaffolds":[{"kind":"ceiling","tile":[5,1]}]})")),
       "invalid_surface_scaffold", "Floors and ceilings must belong to a building", "",
       kBuilding + "sync_structures rejected: surface scaffold outside building"},
      {"sync a floor on a fractional tile", "builder",
       action("sync_structures", a_tile,
              json_value(R"({"scaffolds":[{"tile":[5,1]}],"surface_scaffolds":[{"kind":"floor","tile":[5.0,1]}]})")),
       "invalid_surface_scaffold", "Floors and ceilings must belong to a building", "",
       kBuilding + "sync_structures rejected: surface scaffold outside building"},
      {"sync a surface that is a number", "ghost",
       action("sync_structures", far, json_value(R"({"surface_scaffolds":[7]})")), "invalid_surface_scaffold",
       "Floors and ceilings must belong to a building", "",
       kBuilding + "sync_structures rejected: surface scaffold outside building"},
      {"sync an empty document over started work", "ghost", action("sync_structures", far, json_value("{}")),
       "started_build_removed", "Cannot remove scaffolding after building has started", "",
       kBuilding + "sync_structures rejected: attempted to remove started build"},
      {"sync a started side set back", "ghost", action("sync_structures", far, json_value(building_document(2))),
       "started_build_removed", "Cannot remove scaffolding after building has started", "",
       kBuilding + "sync_structures rejected: attempted to remove started build"},
  };
}

}  // namespace orvel::simulation::testing
