// The building rules performed in sequences on one shard each: every step's
// outcome, the document afterwards as the writer writes it, and the rows the
// store holds once the step's writes are flushed. Also: documents of any
// shape, and a large client document. The refusals one by one are in the
// refusal harness.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "protocol/json_writer.hpp"
#include "rules_test_support.hpp"
#include "simulation/actions/building.hpp"
#include "simulation/actions/table.hpp"
#include "simulation/shard.hpp"

namespace orvel::simulation {
namespace {

using nlohmann::json;
using protocol::ItemStack;
using protocol::TargetRef;
using protocol::WorldDelta;
using testing::action;
using testing::inventory_changed;
using testing::json_value;
using testing::skill_changed;
using testing::structure_part_target;
using testing::tile_target;

// Runs the building actions against a shard and checks each outcome, the resulting structures
// document, and what the store holds afterwards. Each scenario starts from a stored document and
// an inventory, then runs its steps in order on one disk-backed shard. A step is either refused,
// in which case the world and pending writes must be unchanged, or it succeeds with a snapshot
// delta whose text must match byte for byte, followed by any other expected deltas. After every
// step the pending writes are flushed and the stored world must equal the live one. Further tests
// compare the available-actions list with the building checks, call the planning rule directly by
// kind, feed in malformed documents, and sync a 150,000-entry client document.
constexpr protocol::ChunkCoord c00{0, 0};
// Logger name the main test counts lines under; only the two sync refusals are expected to write
// one line each.
const std::string kBuildingLog = "orvel_simulation::actions::building";

// Targets around the builder, who stands on world tile (3, 3).
const TargetRef kTile33 = tile_target(c00, {3, 3});
const TargetRef kTile23 = tile_target(c00, {2, 3});
// Builds a wall-side target from a tile written as "x:y" and a side name, e.g. wall("3:3",
// "north") gives part id "wall_scaffold:3:3" with part "north"; the steps show that any side names
// the scaffold and that "up" or "North" is unreadable.
TargetRef wall(const std::string& tile, const std::string& side) {
  return structure_part_target("wall_scaffold:" + tile, side);
}
// Builds a surface target whose id carries the kind and the tile, e.g. surface("floor", "3:3")
// gives "surface_scaffold:floor:3:3", always with the part name "target".
TargetRef surface(const std::string& kind, const std::string& tile) {
  return structure_part_target("surface_scaffold:" + kind + ":" + tile, "target");
}
// Parameters for the design actions, an object holding only design_id.
json design(const std::string& id) { return json_value(R"({"design_id":")" + id + R"("})"); }

// Document texts as the writer writes them (members in byte order).
std::string join(const std::vector<std::string>& parts) {
  // Joins with commas and no leading comma: {"a","b"} gives "a,b", and an empty list gives an
  // empty string.
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}
// Both lists are always written, scaffolds first, because "scaffolds" sorts before
// "surface_scaffolds"; doc({}, {}) gives {"scaffolds":[],"surface_scaffolds":[]}.
std::string doc(const std::vector<std::string>& scaffolds, const std::vector<std::string>& surfaces) {
  return R"({"scaffolds":[)" + join(scaffolds) + R"(],"surface_scaffolds":[)" + join(surfaces) + "]}";
}
// tile, wall_designs and wall_states appear in byte order, wall_designs is always empty, and the
// tile is passed as bare text such as "3,3".
std::string scaffold(const std::string& tile, const std::string& states = "") {
  return R"({"tile":[)" + tile + R"(],"wall_designs":{},"wall_states":{)" + states + "}}";
}
// Members in byte order: part(2, 10, "x") gives
// {"build_progress":2,"build_required":10,"design_id":"x"}.
std::string part(int progress, int required, const std::string& design_id) {
  return R"({"build_progress":)" + std::to_string(progress) + R"(,"build_required":)" + std::to_string(required) +
         R"(,"design_id":")" + design_id + R"("})";
}
// The same counters without design_id, which is the shape a side without a design takes once
// building writes to it.
std::string counters(int progress, int required) {
  return R"({"build_progress":)" + std::to_string(progress) + R"(,"build_required":)" + std::to_string(required) +
         "}";
}
// A single wall_states member; callers must join sides in byte order (east, north, south, west),
// as the odd helper does.
std::string side(const std::string& name, const std::string& state) { return "\"" + name + "\":" + state; }
// kind, structure_state and tile in byte order; the default "{}" state is a surface that has been
// planned but not designed.
std::string surface_entry(const std::string& kind, const std::string& tile, const std::string& state = "{}") {
  return R"({"kind":")" + kind + R"(","structure_state":)" + state + R"(,"tile":[)" + tile + "]}";
}

const ItemStack kHammer{"hammer", 1};
// The builder's expected inventory after spending logs; at zero the log stack is gone, so the
// expected inventory holds only the hammer.
WorldDelta logs_left(std::uint32_t logs) {
  if (logs == 0) return inventory_changed("builder", {kHammer});
  return inventory_changed("builder", {kHammer, {"log", logs}});
}
// Expected carpentry delta; across a scenario the value grows by 1.0 for a scaffold or plan and by
// 2.0 for a build, while design and completion steps add none.
WorldDelta carpentry(float xp) { return skill_changed("builder", "carpentry", xp); }

// One step: a request (or, without a character, the completion of the
// target's part), and either the document it leaves with the changes that
// follow the snapshot, or its refusal.
struct Step {
  // Appears in SCOPED_TRACE so a failure names the step.
  std::string name;
  // Empty means the step is a completion, sent through CompleteStructurePart with only the
  // request's target.
  std::string character_id;
  protocol::ActionRequest request;
  // Exact text the writer must produce after a success; it stays empty for refusals.
  std::string document = {};
  // Deltas expected after the structures snapshot, in order.
  std::vector<WorldDelta> more = {};
  // A non-empty code marks the step as an expected refusal, and the main test branches on it.
  std::string code = {};
  std::string message = {};
};

// A builder step expected to succeed.
Step done(std::string name, protocol::ActionRequest request, std::string document, std::vector<WorldDelta> more = {}) {
  return {std::move(name), "builder", std::move(request), std::move(document), std::move(more)};
}
// A builder step expected to be refused; document and more stay empty.
Step no(std::string name, protocol::ActionRequest request, std::string code, std::string message) {
  return {std::move(name), "builder", std::move(request), {}, {}, std::move(code), std::move(message)};
}
// A sync by a character the world does not know, aimed at a far tile.
Step synced(std::string name, const std::string& document) {
  // The expected document is the one that was sent, so a successful sync means the world took the
  // client's document verbatim; "ghost" is never added to the world.
  return {std::move(name), "ghost", action("sync_structures", tile_target(c00, {0, 0}), json_value(document)),
          document};
}
// A sync expected to be refused, sent by the same unknown character at the same far tile.
Step sync_refused(std::string name, const std::string& document, std::string code, std::string message) {
  return {std::move(name),      "ghost", action("sync_structures", tile_target(c00, {0, 0}), json_value(document)),
          {},                   {},      std::move(code),
          std::move(message)};
}
Step completed(std::string name, TargetRef target, std::string document) {
  // The empty character id routes the step to CompleteStructurePart.
  return {std::move(name), "", action("complete", std::move(target)), std::move(document)};
}
Step complete_refused(std::string name, TargetRef target, std::string code, std::string message) {
  // A completion expected to be refused.
  return {std::move(name), "", action("complete", std::move(target)), {}, {}, std::move(code), std::move(message)};
}

struct Scenario {
  std::string name;
  // Any JSON text is allowed, including "null" or lists that are not arrays; it is stored as the
  // world's structures.
  std::string document;  // the world's document at the start
  // Given to the builder, the only character in the world.
  std::vector<ItemStack> inventory;
  // Run in order on one shard, so each step sees the world the previous one left.
  std::vector<Step> steps;
};

// Flat packed dirt everywhere; the builder on tile (3, 3).
world::World building_world(const Scenario& scenario) {
  // A flat world; each chunk's tile materials are then set to packed dirt below.
  world::World world = testing::flat_world(0);
  for (auto& [coord, chunk] : world.chunks) {
    for (std::string& material : chunk.tile_materials) material = "packed_dirt";
  }
  // Stored as given, with no normalising, so malformed stored documents reach the rules as they
  // are.
  world.structures = json_value(scenario.document);
  // Only "builder" exists, so the syncs sent as "ghost" come from an id the world does not know.
  world.characters.emplace("builder", testing::character("builder", -1.0f, -1.0f, scenario.inventory));
  return world;
}

// The normalised empty document: both lists present and empty.
const std::string kEmpty = doc({}, {});
// A scaffold on tile (3, 3) with no designed sides.
const std::string kBare33 = scaffold("3,3");

// Takes one wall side from nothing to built: scaffold, design, ten builds that each spend a log,
// then an eleventh build that is refused.
std::vector<Step> wall_side_steps() {
  // The document with the north side designed and at the given progress out of 10.
  auto north = [](int progress) { return doc({scaffold("3,3", side("north", part(progress, 10, "solid_log_wall")))}, {}); };
  std::vector<Step> steps{
      done("scaffold", action("build_scaffold", kTile33), doc({kBare33}, {}), {carpentry(1.0f)}),
      done("design", action("design_wall", wall("3:3", "north"), design("solid_log_wall")), north(0)),
  };
  // The builder starts with 11 logs and each build spends one, so build i leaves 11 - i (build 10
  // leaves 1) and carpentry reaches 1 + 2i (build 3 gives 7.0, build 10 gives 21.0).
  for (int i = 1; i <= 10; ++i) {
    steps.push_back(done("build " + std::to_string(i), action("build_wall", wall("3:3", "north")), north(i),
                         {logs_left(static_cast<std::uint32_t>(11 - i)), carpentry(1.0f + 2.0f * static_cast<float>(i))}));
  }
  // At 10 of 10 the build is refused before any log is spent, so one log remains and the world is
  // unchanged.
  steps.push_back(no("the eleventh keeps its log", action("build_wall", wall("3:3", "north")), "already_built",
                     "Wall is already built"));
  return steps;
}

// Every scenario in turn: wall sides, floors and ceilings, removals, started work, completion with
// odd side values, client syncs, and stored documents of unusual shapes.
std::vector<Scenario> scenarios() {
  const std::string floor_planned = surface_entry("floor", "3,3");
  const std::string ceiling_planned = surface_entry("ceiling", "3,3");
  // A roof design is accepted on a floor and a floor design on a ceiling, as the steps below show.
  const std::string floor_designed = surface_entry("floor", "3,3", part(0, 10, "primitive_branch_roof"));
  const std::string ceiling_designed = surface_entry("ceiling", "3,3", part(0, 10, "log_floor"));
  // The ceiling after one build: progress 1 of 10.
  const std::string ceiling_step = surface_entry("ceiling", "3,3", part(1, 10, "log_floor"));
  const std::string floor_done = surface_entry("floor", "3,3", part(10, 10, "primitive_branch_roof"));

  // A second scaffold on tile (3, 3) with an unknown member and no wall_states; it stays in the
  // document until the first scaffold on that tile is gone, and is then removed through a side
  // name.
  const std::string second33 = R"({"second":true,"tile":[3,3]})";
  const std::string north_designed = scaffold("3,3", side("north", part(0, 10, "solid_log_wall")));

  // Sides in byte order: east with progress only, north at 3 of 10, south a number, west null.
  const std::string odd_sides = R"("east":{"build_progress":0},)" + side("north", part(3, 10, "solid_log_wall")) +
                                R"(,"south":7,"west":null)";
  // A completed ceiling keeps its unknown member "x" and gains counters but no design_id.
  const std::string ceiling_done = R"({"build_progress":10,"build_required":10,"x":1})";
  // Rebuilds the completion scenario's document from its four sides and the ceiling state, keeping
  // the planned floor as it is.
  auto odd = [&](const std::string& east, const std::string& north, const std::string& south,
                 const std::string& west, const std::string& ceiling) {
    return doc({scaffold("3,3", join({side("east", east), side("north", north), side("south", south),
                                       side("west", west)}))},
               {floor_planned, surface_entry("ceiling", "3,3", ceiling)});
  };

  // North side at 2 of 10 and a floor at 1 of 10: started work that a sync must not set back or
  // remove.
  const std::string started = doc({scaffold("3,3", side("north", part(2, 10, "solid_log_wall")))},
                                  {surface_entry("floor", "3,3", part(1, 10, "log_floor"))});
  // Built from started with north grown to 3 of a new 20 under a new design, the floor's progress
  // kept, a three-number tile, unknown members and non-object entries; all of it is taken whole.
  const std::string grown =
      R"({"extra":{"deep":[1,2,3]},"scaffolds":[5,{"tile":[3,3],"wall_states":{"north":{"build_progress":3,"build_required":20,"design_id":"window_log_wall"}}},{"tile":"x"}],"surface_scaffolds":[{"kind":"floor","structure_state":{"build_progress":1},"tile":[3,3,99]}]})";

  return {
      {"a wall side from scaffold to built", kEmpty, {kHammer, {"log", 11}}, wall_side_steps()},

      {"a floor and a ceiling", kEmpty, {kHammer, {"log", 3}},
       {
           no("a floor needs a wall scaffold", action("plan_floor_scaffold", kTile33), "not_plannable",
              "Surface scaffold cannot be planned here"),
           done("scaffold", action("build_scaffold", kTile33), doc({kBare33}, {}), {carpentry(1.0f)}),
           no("a ceiling needs a floor", action("plan_ceiling_scaffold", kTile33), "not_plannable",
              "Surface scaffold cannot be planned here"),
           done("plan the floor", action("plan_floor_scaffold", kTile33), doc({kBare33}, {floor_planned}),
                {carpentry(2.0f)}),
           no("plan a second floor", action("plan_floor_scaffold", kTile33), "not_plannable",
              "Surface scaffold cannot be planned here"),
           done("plan the ceiling", action("plan_ceiling_scaffold", kTile33),
                doc({kBare33}, {floor_planned, ceiling_planned}), {carpentry(3.0f)}),
           no("build a planned floor", action("build_floor", surface("floor", "3:3")), "not_designed",
              "Floor is not designed"),
           complete_refused("complete a planned floor", surface("floor", "3:3"), "not_designed",
                            "Surface part is not designed"),
           done("a roof design on a floor", action("design_floor", surface("floor", "3:3"), design("primitive_branch_roof")),
                doc({kBare33}, {floor_designed, ceiling_planned})),
           done("a floor design on a ceiling", action("design_floor", surface("ceiling", "3:3"), design("log_floor")),
                doc({kBare33}, {floor_designed, ceiling_designed})),
           no("design again", action("design_floor", surface("floor", "3:3"), design("log_floor")),
              "already_designed", "Floor is already designed"),
           done("build the ceiling", action("build_floor", surface("ceiling", "3:3")),
                doc({kBare33}, {floor_designed, ceiling_step}), {logs_left(2), carpentry(5.0f)}),
           completed("complete the floor", surface("floor", "3:3"), doc({kBare33}, {floor_done, ceiling_step})),
           no("build a built floor", action("build_floor", surface("floor", "3:3")), "already_built",
              "Floor is already built"),
           no("remove a started floor", action("remove_scaffold", surface("floor", "3:3")), "building_started",
              "Cannot remove scaffolding after building has started"),
           no("remove the wall under a floor", action("remove_scaffold", wall("3:3", "north")), "building_support",
              "Cannot remove scaffolding while floors or ceilings depend on it"),
       }},

      {"taking scaffolds down",
       doc({north_designed, scaffold("2,3"), second33},
           {floor_planned, surface_entry("floor", "2,3"), surface_entry("ceiling", "2,3")}),
       {kHammer},
       {
           no("a wall carrying a floor", action("remove_scaffold", wall("3:3", "north")), "building_support",
              "Cannot remove scaffolding while floors or ceilings depend on it"),
           done("its floor", action("remove_scaffold", surface("floor", "3:3")),
                doc({north_designed, scaffold("2,3"), second33},
                    {surface_entry("floor", "2,3"), surface_entry("ceiling", "2,3")})),
           // Any side names the scaffold; the first on the tile goes, the rest keep their order.
           done("then the wall, by another side", action("remove_scaffold", wall("3:3", "east")),
                doc({scaffold("2,3"), second33}, {surface_entry("floor", "2,3"), surface_entry("ceiling", "2,3")})),
           done("a floor under a ceiling", action("remove_scaffold", surface("floor", "2:3")),
                doc({scaffold("2,3"), second33}, {surface_entry("ceiling", "2,3")})),
           no("a wall carrying only a ceiling", action("remove_scaffold", wall("2:3", "west")), "building_support",
              "Cannot remove scaffolding while floors or ceilings depend on it"),
           done("the ceiling", action("remove_scaffold", surface("ceiling", "2:3")), doc({scaffold("2,3"), second33}, {})),
           done("the bare wall", action("remove_scaffold", wall("2:3", "west")), doc({second33}, {})),
           done("the second scaffold of a tile", action("remove_scaffold", wall("3:3", "south")), kEmpty),
           no("nothing left", action("remove_scaffold", wall("3:3", "south")), "missing_scaffold",
              "Wall scaffold does not exist"),
       }},

      {"started work stays",
       doc({scaffold("3,3", side("east", R"({"build_progress":1})")), scaffold("2,3")},
           {surface_entry("floor", "2,3", part(1, 10, "log_floor"))}),
       {kHammer, {"log", 1}},
       {
           no("a wall with a started side", action("remove_scaffold", wall("3:3", "west")), "building_started",
              "Cannot remove scaffolding after wall building has started"),
           no("a started floor", action("remove_scaffold", surface("floor", "2:3")), "building_started",
              "Cannot remove scaffolding after building has started"),
           // A side without a required count builds towards 10 and gets the count written.
           done("a side without a required count", action("build_wall", wall("3:3", "east")),
                doc({scaffold("3,3", side("east", counters(2, 10))), scaffold("2,3")},
                    {surface_entry("floor", "2,3", part(1, 10, "log_floor"))}),
                {logs_left(0), carpentry(2.0f)}),
       }},

      {"completion, and sides that are not objects",
       doc({scaffold("3,3", odd_sides)}, {floor_planned, surface_entry("ceiling", "3,3", R"({"x":1})")}),
       {kHammer, {"log", 3}},
       {
           completed("a side at 3 of 10", wall("3:3", "north"),
                     odd(R"({"build_progress":0})", part(10, 10, "solid_log_wall"), "7", "null", R"({"x":1})")),
           complete_refused("a built side", wall("3:3", "north"), "already_built", "Wall is already built"),
           complete_refused("a planned floor", surface("floor", "3:3"), "not_designed", "Surface part is not designed"),
           completed("a ceiling designed by hand", surface("ceiling", "3:3"),
                     odd(R"({"build_progress":0})", part(10, 10, "solid_log_wall"), "7", "null",
                         ceiling_done)),
           complete_refused("a built ceiling", surface("ceiling", "3:3"), "already_built",
                            "Surface part is already built"),
           complete_refused("a missing wall", wall("2:2", "north"), "missing_scaffold", "Wall scaffold does not exist"),
           complete_refused("a missing floor", surface("floor", "2:2"), "missing_scaffold",
                            "Surface scaffold does not exist"),
           complete_refused("a tile", kTile33, "invalid_target", "Complete requires a designed structure part target"),
           complete_refused("an unreadable part", wall("3:3", "up"), "invalid_target",
                            "Complete requires a designed structure part target"),
           // A side of any value counts as designed; building gives it counters.
           done("a side that is a number", action("build_wall", wall("3:3", "south")),
                odd(R"({"build_progress":0})", part(10, 10, "solid_log_wall"), counters(1, 10), "null", ceiling_done),
                {logs_left(2), carpentry(2.0f)}),
           done("a side that is null", action("build_wall", wall("3:3", "west")),
                odd(R"({"build_progress":0})", part(10, 10, "solid_log_wall"), counters(1, 10), counters(1, 10),
                    ceiling_done),
                {logs_left(1), carpentry(4.0f)}),
           done("a side with progress only", action("build_wall", wall("3:3", "east")),
                odd(counters(1, 10), part(10, 10, "solid_log_wall"), counters(1, 10), counters(1, 10),
                    ceiling_done),
                {logs_left(0), carpentry(6.0f)}),
           no("a side with counters is designed", action("design_wall", wall("3:3", "south"), design("door_log_wall")),
              "already_designed", "Wall is already designed"),
           completed("a side built once", wall("3:3", "south"),
                     odd(counters(1, 10), part(10, 10, "solid_log_wall"), counters(10, 10), counters(1, 10),
                         ceiling_done)),
       }},

      {"a client's whole document", started, {},
       {
           sync_refused("an empty document", "{}", "started_build_removed",
                        "Cannot remove scaffolding after building has started"),
           // Taken exactly as received: unknown members, odd entries, a
           // longer tile, a new design and required count, progress kept or grown.
           synced("progress kept or grown", grown),
           sync_refused("a side set back", started, "started_build_removed",
                        "Cannot remove scaffolding after building has started"),
           sync_refused("a ceiling on no floor", doc({kBare33}, {ceiling_planned}), "invalid_surface_scaffold",
                        "Floors and ceilings must belong to a building"),
       }},

      {"an empty document replaces unstarted work", doc({north_designed}, {floor_planned}), {kHammer},
       {
           synced("empty", "{}"),
           // Only the list asked for is put back.
           done("a scaffold on it", action("build_scaffold", kTile33), R"({"scaffolds":[)" + kBare33 + "]}",
                {carpentry(1.0f)}),
           done("a floor", action("plan_floor_scaffold", kTile33),
                R"({"scaffolds":[)" + kBare33 + R"(],"surface_scaffolds":[)" + floor_planned + "]}", {carpentry(2.0f)}),
       }},

      {"a stored document that is not an object", "null", {kHammer},
       {
           no("nothing to design", action("design_wall", wall("3:3", "north"), design("solid_log_wall")),
              "missing_scaffold", "Wall scaffold does not exist"),
           done("a scaffold", action("build_scaffold", kTile33), doc({kBare33}, {}), {carpentry(1.0f)}),
       }},

      {"a list that is not an array", R"({"other":1,"scaffolds":"text"})", {kHammer},
       {
           done("a scaffold", action("build_scaffold", kTile33), R"({"other":1,"scaffolds":[)" + kBare33 + "]}",
                {carpentry(1.0f)}),
       }},

      {"two scaffolds on one tile", R"({"scaffolds":[{"tile":[3,3],"wall_states":[1]},{"tile":[3,3],"wall_states":{}}]})",
       {},
       {
           done("the first is designed, its states made an object",
                action("design_wall", wall("3:3", "west"), design("window_log_wall")),
                R"({"scaffolds":[{"tile":[3,3],"wall_states":{"west":)" + part(0, 10, "window_log_wall") +
                    R"(}},{"tile":[3,3],"wall_states":{}}]})"),
       }},
  };
}

// A step either changes the world, emits the expected deltas and matches the store after a flush,
// or it changes nothing and queues nothing.
TEST(Building, StepsChangeTheDocumentAndTheStoreOrNothing) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    // Backed by a store on disk, so each flush can be read back and compared.
    testing::ShardOnDisk disk(building_world(scenario));
    Shard& shard = disk.shard();
    for (const Step& step : scenario.steps) {
      SCOPED_TRACE(step.name);
      // A copy taken before the step, so a refusal can be checked for leaving the world whole.
      const world::World before = shard.world();
      // Captured per step, so the count below covers only this step's lines.
      testing::LogCapture log;
      // An empty character id means a completion, which takes only the target and no character.
      const ActionOutcome outcome = step.character_id.empty()
                                        ? CompleteStructurePart::perform(shard, {step.request.target})
                                        : RequestAction::perform(shard, {step.character_id, step.request});
      if (!step.code.empty()) {
        EXPECT_EQ(outcome, ActionOutcome::refusal(step.code, step.message));
        // A refusal must leave the world equal to the copy and queue no writes.
        EXPECT_TRUE(shard.world() == before);
        EXPECT_TRUE(shard.pending().empty());
      } else {
        // The structures snapshot is always the first delta, followed by the step's own deltas in
        // order.
        std::vector<WorldDelta> expected{WorldDelta{WorldDelta::StructuresSnapshotChanged{json_value(step.document)}}};
        expected.insert(expected.end(), step.more.begin(), step.more.end());
        EXPECT_EQ(outcome, ActionOutcome::success(expected));
        // Compared as text, so member order and number formatting must match the writer exactly.
        EXPECT_EQ(protocol::to_text(shard.world().structures), step.document);
      }
      // Only the sync's two refusals are logged by the family.
      const bool warned = step.code == "started_build_removed" || step.code == "invalid_surface_scaffold";
      EXPECT_EQ(log.matching({kBuildingLog}).size(), warned ? 1u : 0u);
      // A sync sent as the unknown "ghost" must never create that character.
      EXPECT_FALSE(shard.world().characters.contains("ghost"));

      shard.flush_pending();
      EXPECT_TRUE(shard.pending().empty());
      auto stored = shard.store().load(shard.world().world_id);
      // ASSERT stops the scenario here, because the remaining checks would read a missing value.
      ASSERT_TRUE(stored) << stored.error().message;
      // Both the text and the whole world must match, so neither the structures nor anything else
      // can differ between the live shard and the store.
      EXPECT_EQ(protocol::to_text(stored->world.structures), protocol::to_text(shard.world().structures));
      EXPECT_TRUE(stored->world == shard.world());
    }
  }
}

// Whether an action is one of this family's: its row's rule is a building
// rule. The other families' actions on the same targets are their tests'.
bool is_building_action(std::string_view id) {
  namespace building = actions::building;
  // Holds rule addresses, so a row counts only if its rule is the very object these accessors
  // return.
  static const std::set<const actions::ActionRule*> family{
      &building::build_scaffold_rule(),        &building::design_wall_rule(),
      &building::build_wall_rule(),            &building::plan_floor_scaffold_rule(),
      &building::plan_ceiling_scaffold_rule(), &building::design_floor_rule(),
      &building::build_floor_rule(),           &building::remove_scaffold_rule(),
      &building::sync_structures_rule(),       &building::complete_structure_part_rule(),
  };
  // Ids that are not in the table give null and count as outside the family.
  const actions::ActionRow* row = actions::find_action(id);
  return row != nullptr && family.contains(&row->rule());
}

// The building entries of the list of available actions: enabled, or the
// first failing check's reason, with the list's own differences from the
// rules (a part built once progress reaches a missing required count taken
// as 1; a wall removal offered whatever stands on it).
TEST(Building, TheListMirrorsTheBuildingChecks) {
  using Entry = std::pair<std::string, std::string>;  // id, reason (empty: enabled)
  // One listing check: a document and inventory, a target, and the building entries expected in
  // listing order.
  struct Case {
    std::string name;
    // Stored as the world's structures, with the builder set up by building_world.
    std::string document;
    std::vector<ItemStack> inventory;
    // Tiles, wall sides, surfaces, an unreadable side and a part out of reach each get their own
    // case.
    TargetRef target;
    std::vector<Entry> building;  // the entries of building actions, in order
  };
  const std::string floor_on_33 = doc({kBare33}, {surface_entry("floor", "3,3")});
  // Unlike the rules, a side at progress 1 with no required count is listed as already built (the
  // count taken as 1), and removing a wall that carries a floor is still offered.
  const std::vector<Case> cases{
      {"a bare tile", kEmpty, {kHammer}, kTile33,
       {{"build_scaffold", ""}, {"plan_floor_scaffold", "Cannot plan here"}, {"plan_ceiling_scaffold", "Cannot plan here"}}},
      {"a tile without a hammer", floor_on_33, {}, kTile33,
       {{"build_scaffold", "Requires hammer"}, {"plan_floor_scaffold", "Requires hammer"},
        {"plan_ceiling_scaffold", "Requires hammer"}}},
      {"a tile with a scaffold and a floor", floor_on_33, {kHammer}, kTile33,
       {{"build_scaffold", "Already exists"}, {"plan_floor_scaffold", "Cannot plan here"},
        {"plan_ceiling_scaffold", ""}}},
      {"a side of a scaffold carrying a floor", floor_on_33, {kHammer, {"log", 1}}, wall("3:3", "north"),
       {{"design_wall", ""}, {"build_wall", "Design first"}, {"remove_scaffold", ""}}},
      {"a side at progress 1 without a required count", doc({scaffold("3,3", side("north", R"({"build_progress":1})"))}, {}),
       {kHammer, {"log", 1}}, wall("3:3", "north"),
       {{"design_wall", "Already designed"}, {"build_wall", "Already built"}, {"remove_scaffold", "Building started"}}},
      {"a side of no scaffold", kEmpty, {kHammer, {"log", 1}}, wall("3:3", "north"),
       {{"design_wall", "No scaffold"}, {"build_wall", "No scaffold"}, {"remove_scaffold", "No scaffold"}}},
      {"a planned floor", floor_on_33, {kHammer, {"log", 1}}, surface("floor", "3:3"),
       {{"design_floor", ""}, {"build_floor", "Design first"}, {"remove_scaffold", ""}}},
      {"a designed floor without a log", doc({kBare33}, {surface_entry("floor", "3,3", part(0, 10, "log_floor"))}),
       {kHammer}, surface("floor", "3:3"),
       {{"design_floor", "Already designed"}, {"build_floor", "Needs log"}, {"remove_scaffold", ""}}},
      {"a missing ceiling", floor_on_33, {kHammer, {"log", 1}}, surface("ceiling", "3:3"),
       {{"design_floor", "No scaffold"}, {"build_floor", "No scaffold"}, {"remove_scaffold", "No scaffold"}}},
      {"an unreadable part", floor_on_33, {kHammer}, wall("3:3", "North"), {}},
      {"a part out of reach", floor_on_33, {kHammer, {"log", 1}}, surface("floor", "0:0"),
       {{"design_floor", "Too far away"}, {"build_floor", "Too far away"}, {"remove_scaffold", "Too far away"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No store, since listing is expected to write nothing; the scenario's name and steps are
    // unused here.
    Shard shard(building_world({"", c.document, c.inventory, {}}), nullptr);
    const testing::LogCapture log;
    std::vector<Entry> listed;
    for (const auto& entry : AvailableActions::perform(shard, {"builder", c.target})) {
      // Other families' actions on the same target are skipped, so only building entries are
      // compared.
      if (!is_building_action(entry.id)) continue;
      // An entry is enabled exactly when it has no reason.
      EXPECT_EQ(entry.enabled, entry.unavailable_reason.empty());
      listed.push_back({entry.id, entry.unavailable_reason});
    }
    // Order matters: the expected entries follow the list's own order.
    EXPECT_EQ(listed, c.building);
    // Listing must write no log lines at all, building or otherwise.
    EXPECT_TRUE(log.lines().empty());
  }
}

// The planning rule by its kind: the two kinds plan their own surface, any
// other text (in any case) is never plannable.
TEST(Building, PlanningKnowsTwoKinds) {
  // An empty expected document marks a refusal; only "floor" plans, "ceiling" fails because there
  // is no floor yet, and "Floor", "roof" and "" never plan.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"floor", doc({kBare33}, {surface_entry("floor", "3,3")})}, {"ceiling", ""}, {"Floor", ""}, {"roof", ""}, {"", ""}};
  for (const auto& [kind, document] : cases) {
    SCOPED_TRACE(kind);
    // A fresh shard for each kind, holding a bare scaffold on (3, 3) and a hammer.
    Shard shard(building_world({"", doc({kBare33}, {}), {kHammer}, {}}), nullptr);
    // Calls the rule for a kind directly, bypassing the action table, with empty parameters.
    const ActionOutcome outcome = actions::building::plan_surface_scaffold_rule(kind).perform(
        shard, actions::RuleInput{"builder", kTile33, protocol::JsonText()});
    if (document.empty()) {
      EXPECT_EQ(outcome, ActionOutcome::refusal("not_plannable", "Surface scaffold cannot be planned here"));
    } else {
      // On success the stored text must show exactly one planned floor on (3, 3).
      EXPECT_TRUE(outcome.response.ok);
      EXPECT_EQ(protocol::to_text(shard.world().structures), document);
    }
  }
}

// Documents of any shape, stored or sent: every building request and
// completion answers, a refusal changes nothing, and the list of available
// actions reads them too.
TEST(Building, DocumentsOfAnyShapeNeverFailTheShard) {
  // The north side is nested 120 arrays deep, to exercise how the rules handle deep documents.
  std::string nested = R"({"scaffolds":[{"tile":[3,3],"wall_states":{"north":)";
  std::string closing = "}}]}";
  for (int i = 0; i < 120; ++i) {
    nested += "[";
    closing.insert(0, "]");
  }
  // Non-object roots, lists of the wrong type, entries of every type, integers at and past the
  // 64-bit limits, and the nested document.
  const std::vector<std::string> documents{
      "null",
      R"("text")",
      "[]",
      "5",
      "{}",
      R"({"scaffolds":"x","surface_scaffolds":{}})",
      R"({"scaffolds":[5,null,[],{"tile":"x"},{"tile":[3.0,3]},{"tile":[3]},{"tile":[3,3],"wall_states":[]},)"
      R"({"tile":[3,3],"wall_states":{"north":[1],"east":"x","south":{"build_progress":-1,"build_required":1.5}}}],)"
      R"("surface_scaffolds":[7,{"tile":[3,3],"kind":5},{"tile":[3,3],"kind":"floor","structure_state":[]},)"
      R"({"tile":[3,3],"kind":"ceiling","structure_state":{"build_progress":"x"}}]})",
      R"({"scaffolds":[{"tile":[18446744073709551615,-9223372036854775808],"wall_states":{"north":{}}}],)"
      R"("surface_scaffolds":[{"tile":[2147483648,0],"kind":"floor"},{"tile":[3,3],"kind":"floor"}]})",
      R"({"scaffolds":[{"tile":[3,3],"wall_states":{"north":{"build_progress":18446744073709551615,"build_required":18446744073709551615}}}]})",
      nested + closing,
  };
  // The last target names neither a wall nor a surface scaffold, so it reaches the
  // unreadable-target paths.
  const std::vector<TargetRef> targets{kTile33,
                                       wall("3:3", "north"),
                                       wall("3:3", "east"),
                                       wall("3:3", "south"),
                                       surface("floor", "3:3"),
                                       surface("ceiling", "3:3"),
                                       structure_part_target("x", "y")};
  const std::vector<std::string> actions{"build_scaffold", "design_wall", "build_wall",  "plan_floor_scaffold",
                                         "plan_ceiling_scaffold", "design_floor", "build_floor", "remove_scaffold"};
  const testing::LogCapture quiet;
  for (const std::string& text : documents) {
    SCOPED_TRACE(text.substr(0, 80));
    // A hammer and five logs, so requests can get past the tool and log checks to the document
    // checks.
    const Scenario start{"", text, {kHammer, {"log", 5}}, {}};
    for (const TargetRef& target : targets) {
      // A refusal must leave the structures equal to their prior value, and any success must leave
      // them an object.
      const auto answer = [&](Shard& shard, const std::function<ActionOutcome()>& request) {
        const json before = shard.world().structures;
        const ActionOutcome outcome = request();
        if (!outcome.response.ok) {
          EXPECT_EQ(shard.world().structures, before);
        } else {
          EXPECT_TRUE(shard.world().structures.is_object());
        }
      };
      for (const std::string& id : actions) {
        // No parameters, a wall design and a floor design, so the design actions reach both their
        // parameter and document checks.
        for (const json& params : {json(nullptr), design("solid_log_wall"), design("log_floor")}) {
          // A fresh shard for each request, so one request's change cannot affect the next.
          Shard shard(building_world(start), nullptr);
          answer(shard, [&] { return RequestAction::perform(shard, {"builder", action(id, target, params)}); });
        }
      }
      // Completion, sync and listing share this shard, so each sees what the earlier ones changed.
      Shard shard(building_world(start), nullptr);
      answer(shard, [&] { return CompleteStructurePart::perform(shard, {target}); });
      // Sends the stored text back as a sync, with the case's target rather than a tile.
      answer(shard, [&] { return RequestAction::perform(shard, {"builder", action("sync_structures", target, json_value(text))}); });
      // The list must be produced for every document, with each entry carrying an id.
      for (const auto& entry : AvailableActions::perform(shard, {"builder", target})) EXPECT_FALSE(entry.id.empty());
    }
  }
}

// A client document of 150,000 entries, whose floors are listed in the
// opposite order of the walls they stand on, is judged and taken; it then
// protects its started work.
TEST(Building, ALargeClientDocumentIsTakenWhole) {
  // 50,000 scaffolds plus two surfaces per tile gives 150,000 entries.
  constexpr std::int64_t kCount = 50000;
  json scaffolds = json::array();
  json surfaces = json::array();
  // Scaffolds on tiles (i, -1) in ascending order, without wall_states.
  for (std::int64_t i = 0; i < kCount; ++i) {
    scaffolds.push_back(json::object({{"tile", json::array({i, std::int64_t{-1}})}}));
  }
  // Surfaces are added from the last tile to the first, so each floor and ceiling sits in the
  // opposite order to its scaffold.
  for (std::int64_t i = kCount - 1; i >= 0; --i) {
    surfaces.push_back(json::object({{"kind", "floor"}, {"tile", json::array({i, std::int64_t{-1}})}}));
    // Every ceiling is at progress 1, so each counts as started work.
    surfaces.push_back(json::object(
        {{"kind", "ceiling"}, {"structure_state", json::object({{"build_progress", 1}})}, {"tile", json::array({i, std::int64_t{-1}})}}));
  }
  json document = json::object({{"scaffolds", std::move(scaffolds)}, {"surface_scaffolds", std::move(surfaces)}});

  // No store; only the outcome and the in-memory document are checked.
  Shard shard(building_world({"", kEmpty, {}, {}}), nullptr);
  const ActionOutcome taken = RequestAction::perform(shard, {"ghost", action("sync_structures", kTile33, document)});
  EXPECT_TRUE(taken.response.ok);
  // Taken as exact JSON equality, so nothing may be reordered or dropped.
  EXPECT_TRUE(shard.world().structures == document);
  const ActionOutcome emptied = RequestAction::perform(shard, {"ghost", action("sync_structures", kTile33, json_value(kEmpty))});
  // Emptying is refused because the 50,000 ceilings have started, and the refusal leaves the large
  // document in place.
  EXPECT_EQ(emptied, ActionOutcome::refusal("started_build_removed", "Cannot remove scaffolding after building has started"));
}

}  // namespace
}  // namespace orvel::simulation
