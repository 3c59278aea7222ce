// Server frames and world changes written byte for byte.
#include "protocol/server_messages.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/entities_codec.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::protocol {
namespace {

// Each non-finite float in the cases below, whether NaN, infinity or negative infinity, is written
// as null, both as a single field and inside an array.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The defaults give every golden frame the header "request_id":null,"server_tick":0,"sequence":42
// unless a case overrides them; a request id of "" stays distinct from no id.
ServerEnvelope frame(ServerMessage message, std::optional<std::string> request_id = std::nullopt,
                     std::uint64_t server_tick = 0, std::uint64_t sequence = 42) {
  return ServerEnvelope{std::move(request_id), server_tick, sequence, std::move(message)};
}

// A free value built with its keys out of order, as a builder may do.
nlohmann::json tree_value() {
  // Keys go in out of byte order, so tree_text shows the writer sorting them. The f32_value floats
  // are written as the widened double: 0.1f gives 0.10000000149011612 and 2.1f gives
  // 2.0999999046325684, while 0.25, -0.5, 1.0 and 0.0 are exact and stay short.
  nlohmann::json tree = nlohmann::json::object();
  tree["tree_id"] = "tree-1";
  tree["species"] = "pine";
  tree["tile"] = encode_value(GridCoord{3, -7});
  tree["jitter"] = nlohmann::json::array({f32_value(0.25f), f32_value(-0.5f)});
  tree["yaw"] = f32_value(0.1f);
  tree["scale"] = f32_value(1.0f);
  tree["tilt_angle"] = f32_value(0.0f);
  tree["tilt_direction"] = f32_value(2.1f);
  tree["state"] = "standing";
  tree["fall_yaw"] = f32_value(0.0f);
  return tree;
}
// The tree_updated change and the world snapshot's trees list both embed this text, so the two
// tests agree on one spelling of the tree.
constexpr std::string_view tree_text =
    R"({"fall_yaw":0.0,"jitter":[0.25,-0.5],"scale":1.0,"species":"pine","state":"standing",)"
    R"("tile":{"x":3,"z":-7},"tilt_angle":0.0,"tilt_direction":2.0999999046325684,"tree_id":"tree-1",)"
    R"("yaw":0.10000000149011612})";

// The text may view a string built in the test, such as tree_delta, which must outlive the array
// of cases.
struct Golden {
  WorldDelta delta;
  std::string_view text;
};

// Typed changes write "kind" first and then their fields in a fixed order. Free values inside them
// (structure, caves, pile, state) are sorted by key bytes at every depth.
TEST(WorldDelta, EveryKind) {
  nlohmann::json structure = nlohmann::json::object();
  structure["structure_id"] = "s-000001";
  // "anchor" sorts before "structure_id", so the written structure leads with the anchor although
  // it was set second.
  structure["anchor"] = encode_value(GridCoord{4, 5});
  nlohmann::json caves = nlohmann::json::object();
  caves["version"] = 3;
  caves["mines"] = nlohmann::json::array();
  nlohmann::json pile = nlohmann::json::object();
  pile["item_pile_id"] = "pile-2";
  // Written as 0.699999988079071, the widened double, while a typed float field such as a skill's
  // xp of 0.1f is written as the float's own shortest text, 0.1.
  pile["rotation_y"] = f32_value(0.7f);
  nlohmann::json state = nlohmann::json::object();
  state["open"] = true;
  // A plain double stays 0.5, and "angle" sorts before "open".
  state["angle"] = 0.5;
  // Keys sort by their bytes at every depth: capitals before small letters, é after z.
  nlohmann::json nested = nlohmann::json::object();
  nested["\xC3\xA9"] = 1;
  nested["a"] = nlohmann::json::object({{"d", nullptr}, {"c", nlohmann::json::array({true})}});
  nested["Z"] = -2;

  // Built from tree_text so the tree appears in exactly the same bytes here and in the snapshot
  // test.
  const std::string tree_delta = std::string(R"({"kind":"tree_updated","tree":)") + std::string(tree_text) + "}";
  // tile_material_changed writes chunk, tile, material out of alphabetical order, showing typed
  // fields keep their own order. 4294967295 checks that the largest 32-bit count is written in
  // full. An xp of infinity becomes null while its level still prints.
  const Golden cases[] = {
      {{WorldDelta::TerrainCornerHeightChanged{{1, -2}, {0, 32}, -3}},
       R"({"kind":"terrain_corner_height_changed","chunk":{"x":1,"z":-2},"corner":{"x":0,"z":32},"height":-3})"},
      {{WorldDelta::TileMaterialChanged{{1, 0}, {31, 4}, "packed_dirt"}},
       R"({"kind":"tile_material_changed","chunk":{"x":1,"z":0},"tile":{"x":31,"z":4},"material":"packed_dirt"})"},
      {{WorldDelta::StructurePlaced{structure}},
       R"({"kind":"structure_placed","structure":{"anchor":{"x":4,"z":5},"structure_id":"s-000001"}})"},
      {{WorldDelta::StructurePartUpdated{"s-000001", "wall-2", "log_wall", 2, 4294967295u}},
       R"({"kind":"structure_part_updated","structure_id":"s-000001","part_id":"wall-2","design_id":"log_wall","build_progress":2,"build_required":4294967295})"},
      {{WorldDelta::StructureRemoved{"s-000001"}}, R"({"kind":"structure_removed","structure_id":"s-000001"})"},
      {{WorldDelta::StructuresSnapshotChanged{nlohmann::json::object()}},
       R"({"kind":"structures_snapshot_changed","structures":{}})"},
      {{WorldDelta::CavesSnapshotChanged{JsonText::of_value(caves)}},
       R"({"kind":"caves_snapshot_changed","caves":{"mines":[],"version":3}})"},
      {{WorldDelta::InventoryUpdated{"c1", {}}}, R"({"kind":"inventory_updated","character_id":"c1","items":[]})"},
      {{WorldDelta::InventoryUpdated{"c1", {{"log", 3}, {"stone", 4294967295u}}}},
       R"({"kind":"inventory_updated","character_id":"c1","items":[{"item_id":"log","quantity":3},{"item_id":"stone","quantity":4294967295}]})"},
      {{WorldDelta::SkillsUpdated{"c1", {{"mining", "Mining", 12.5f, 2}, {"forestry", "Forestry", 0.1f, 0}}}},
       R"({"kind":"skills_updated","character_id":"c1","skills":[{"skill_id":"mining","display_name":"Mining","xp":12.5,"level":2},{"skill_id":"forestry","display_name":"Forestry","xp":0.1,"level":0}]})"},
      {{WorldDelta::SkillsUpdated{"c1", {}}}, R"({"kind":"skills_updated","character_id":"c1","skills":[]})"},
      {{WorldDelta::SkillsUpdated{"c1", {{"mining", "Mining", inf, 4294967295u}}}},
       R"({"kind":"skills_updated","character_id":"c1","skills":[{"skill_id":"mining","display_name":"Mining","xp":null,"level":4294967295}]})"},
      {{WorldDelta::ItemPileSpawned{pile}},
       R"({"kind":"item_pile_spawned","item_pile":{"item_pile_id":"pile-2","rotation_y":0.699999988079071}})"},
      {{WorldDelta::ItemPileRemoved{"pile-2"}}, R"({"kind":"item_pile_removed","item_pile_id":"pile-2"})"},
      {{WorldDelta::TreeUpdated{tree_value()}}, tree_delta},
      {{WorldDelta::TreeRemoved{"tree-1"}}, R"({"kind":"tree_removed","tree_id":"tree-1"})"},
      {{WorldDelta::EntityStateChanged{"local", "door-1", JsonText::of_value(state)}},
       R"({"kind":"entity_state_changed","world_id":"local","entity_id":"door-1","state":{"angle":0.5,"open":true}})"},
      {{WorldDelta::EntityStateChanged{"local", "door-1", JsonText::of_value(nested)}},
       R"({"kind":"entity_state_changed","world_id":"local","entity_id":"door-1","state":{"Z":-2,"a":{"c":[true],"d":null},"é":1}})"},
      {{WorldDelta::EntityStateChanged{"local", "door-1", nullptr}},
       R"({"kind":"entity_state_changed","world_id":"local","entity_id":"door-1","state":null})"},
  };
  // The output starts non-empty to show serialize appends after what the string already holds
  // rather than replacing it.
  for (const auto& c : cases) {
    std::string out = "prefix:";
    c.delta.serialize(out);
    EXPECT_EQ(out, "prefix:" + std::string(c.text));
  }
}

// Pairs a whole frame with the exact bytes its to_text and serialize must produce.
struct GoldenFrame {
  ServerEnvelope envelope;
  std::string_view text;
};

TEST(ServerEnvelope, SmallMessages) {
  // The empty wall id is written as "wall_id":null rather than being left out.
  const TargetRef wall{TargetRef::CaveWall{"local", {2, 5}, {10, 0}, CardinalSide::east, std::nullopt}};
  const GoldenFrame cases[] = {
      {frame({WorldTimePayload{3, 0.5f, 600.0f}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"world_time","payload":{"day":3,"time_of_day":0.5,"day_length_seconds":600.0}})"},
      {frame({WorldTimePayload{3, 0.5f, 600.0f}}, "req-1"),
       R"({"request_id":"req-1","server_tick":0,"sequence":42,"type":"world_time","payload":{"day":3,"time_of_day":0.5,"day_length_seconds":600.0}})"},
      {frame({WorldTimePayload{9007199254740993u, 0.7f, 1.5e13f}}, "req-7", 18446744073709551615u, 9007199254740993u),
       R"({"request_id":"req-7","server_tick":18446744073709551615,"sequence":9007199254740993,"type":"world_time","payload":{"day":9007199254740993,"time_of_day":0.7,"day_length_seconds":1.5e+13}})"},
      {frame({ServerStatusPayload{true, "0.3.1"}}, "", 7, 1),
       R"({"request_id":"","server_tick":7,"sequence":1,"type":"server_status","payload":{"online":true,"version":"0.3.1"}})"},
      {frame({ResponsePayload{true, std::nullopt}}, "r1"),
       R"({"request_id":"r1","server_tick":0,"sequence":42,"type":"response","payload":{"ok":true,"error":null}})"},
      {frame({ResponsePayload::failure("empty_chat_message", "Chat message is empty")}, "r2"),
       R"({"request_id":"r2","server_tick":0,"sequence":42,"type":"response","payload":{"ok":false,"error":{"code":"empty_chat_message","message":"Chat message is empty"}}})"},
      {frame({ResponsePayload::failure_with_message("empty_chat_message", std::string("Chat message is empty"))}, "r2"),
       R"({"request_id":"r2","server_tick":0,"sequence":42,"type":"response","payload":{"ok":false,"error":{"code":"empty_chat_message","message":"Chat message is empty"}}})"},
      {frame({ActionStartedPayload{"act-1", "c1", "dig", wall, 2.5f}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"action_started","payload":{"action_instance_id":"act-1","character_id":"c1","action_id":"dig","target":{"kind":"cave_wall","world_id":"local","chunk":{"x":2,"z":5},"local":{"x":10,"z":0},"side":"east","wall_id":null},"duration_seconds":2.5}})"},
      {frame({ActionProgressPayload{"act-1", 0.000001f}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"action_progress","payload":{"action_instance_id":"act-1","progress":0.000001}})"},
      {frame({ActionCancelledPayload{"act-1"}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"action_cancelled","payload":{"action_instance_id":"act-1"}})"},
      {frame({ActionFailedPayload{"act-1", ErrorDto{"not_enough_stamina", "You are too tired."}}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"action_failed","payload":{"action_instance_id":"act-1","error":{"code":"not_enough_stamina","message":"You are too tired."}}})"},
      {frame({ActionFailedPayload{"act-1", ErrorDto{}}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"action_failed","payload":{"action_instance_id":"act-1","error":{"code":"","message":""}}})"},
      {frame({ChatMessagePayload{"c1", "a\"b\\c\nd\x01\xC3\xA9/", "local"}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"chat_message","payload":{"character_id":"c1","text":"a\"b\\c\nd\u0001é/","channel":"local"}})"},
      {frame({PlayerSpeedPayload{"c1", -0.0f}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"player_speed","payload":{"character_id":"c1","multiplier":-0.0}})"},
      {frame({WorldWeatherPayload{0.3f, {nan, 0.25f}, 4.5f, 0.0f}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"world_weather","payload":{"cloudiness":0.3,"wind_direction":[null,0.25],"wind_speed":4.5,"rain_intensity":0.0}})"},
      {frame({WorldWeatherPayload{inf, {1.0f, -inf}, 1e-7f, 3.4028235e38f}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"world_weather","payload":{"cloudiness":null,"wind_direction":[1.0,null],"wind_speed":1e-7,"rain_intensity":3.4028235e+38}})"},
      {frame({WorldDeltaPayload{}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"world_delta","payload":{"deltas":[]}})"},
      {frame({WorldDeltaPayload{{{WorldDelta::TreeRemoved{"t1"}}, {WorldDelta::StructureRemoved{"s1"}}}}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"world_delta","payload":{"deltas":[{"kind":"tree_removed","tree_id":"t1"},{"kind":"structure_removed","structure_id":"s1"}]}})"},
      {frame({ActionCompletedPayload{"act-1", ActionResultDto{{{WorldDelta::TreeRemoved{"t1"}}}}}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"action_completed","payload":{"action_instance_id":"act-1","result":{"world_deltas":[{"kind":"tree_removed","tree_id":"t1"}]}}})"},
      {frame({ActionCompletedPayload{"act-1", {}}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"action_completed","payload":{"action_instance_id":"act-1","result":{"world_deltas":[]}}})"},
      {frame({PlayerSnapshotsPayload{"c1", {}, {}}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"player_snapshots","payload":{"self_character_id":"c1","players":[],"player_ids":[]}})"},
      {frame({PlayerSnapshotsPayload{"c1",
                                     {{"c1", {1.5f, nan, 0.0f}, 0.1f, {0.0f, -9.5f, 0.0f}, "walk", "stone_axe"},
                                      {"c2", {}, 0.0f, {}, "idle", std::nullopt}},
                                     {"c1", "c2"}}}),
       R"({"request_id":null,"server_tick":0,"sequence":42,"type":"player_snapshots","payload":{"self_character_id":"c1","players":[{"character_id":"c1","position":{"x":1.5,"y":null,"z":0.0},"rotation_y":0.1,"velocity":{"x":0.0,"y":-9.5,"z":0.0},"animation":"walk","active_item_id":"stone_axe"},{"character_id":"c2","position":{"x":0.0,"y":0.0,"z":0.0},"rotation_y":0.0,"velocity":{"x":0.0,"y":0.0,"z":0.0},"animation":"idle","active_item_id":null}],"player_ids":["c1","c2"]}})"},
  };
  // to_text and serialize must agree byte for byte; serialize is checked appending after "[" to
  // show it keeps the earlier contents.
  for (const auto& c : cases) {
    EXPECT_EQ(c.envelope.to_text(), c.text);
    std::string appended = "[";
    c.envelope.serialize(appended);
    EXPECT_EQ(appended, "[" + std::string(c.text));
  }
}

TEST(ServerEnvelope, AvailableActions) {
  // An entity target writes only world_id and entity_id after its kind, unlike the tile target
  // below, which adds chunk and local.
  const TargetRef tree{TargetRef::Entity{"local", "tree-1"}};
  // A disabled action keeps its reason text, and its inputs list is written as [] even when empty.
  AvailableActionDto chop{"chop_tree", "Chop tree", "Chop", 4.0f, 12.5f, 5.0f, "stone_axe",
                          {}, {{"log", 2}}, false, "You need a stone axe."};
  // A missing required tool is written as null, and an enabled action still writes
  // unavailable_reason, as "".
  AvailableActionDto inspect{"inspect", "Inspect", "Look", 0.0f, 0.0f, 0.0f, std::nullopt, {}, {}, true, ""};
  EXPECT_EQ(
      frame({AvailableActionsPayload{tree, {chop, inspect}}}, "q").to_text(),
      R"({"request_id":"q","server_tick":0,"sequence":42,"type":"available_actions","payload":{"target":{"kind":"entity","world_id":"local","entity_id":"tree-1"},"actions":[)"
      R"({"id":"chop_tree","display_name":"Chop tree","toolbar_label":"Chop","duration_seconds":4.0,"stamina_cost":12.5,"minimum_stamina_to_start":5.0,"required_tool":"stone_axe","inputs":[],"outputs":[{"item_id":"log","quantity":2}],"enabled":false,"unavailable_reason":"You need a stone axe."},)"
      R"({"id":"inspect","display_name":"Inspect","toolbar_label":"Look","duration_seconds":0.0,"stamina_cost":0.0,"minimum_stamina_to_start":0.0,"required_tool":null,"inputs":[],"outputs":[],"enabled":true,"unavailable_reason":""}]}})");
  // An empty action list is written as "actions":[] rather than being left out.
  EXPECT_EQ(frame({AvailableActionsPayload{{TargetRef::Tile{"local", {0, -1}, {3, 31}}}, {}}}).to_text(),
            R"({"request_id":null,"server_tick":0,"sequence":42,"type":"available_actions","payload":{"target":{"kind":"tile","world_id":"local","chunk":{"x":0,"z":-1},"local":{"x":3,"z":31}},"actions":[]}})");
}

TEST(ServerEnvelope, Snapshots) {
  // Fields left unset (chunks, structures) still appear in the text as [] and {}, in the
  // snapshot's fixed field order.
  WorldSnapshot world;
  world.world_id = "local";
  // The ten values fill version, seed, tiles_x, tiles_y, chunk_tiles_per_side, chunks_x, chunks_y,
  // tile_size, height_step and water_level in that order. For example 64 tiles over 32 per chunk
  // gives chunks_x 2, and 32 gives chunks_y 1.
  world.terrain = TerrainInfo{1, -12345, 64, 32, 32, 2, 1, 2.0f, 0.25f, 6.0f};
  // The weight of 0.1f in this typed field is written as 0.1, the float's shortest text, and a
  // missing scene path as null.
  world.item_definitions = {{"stone_axe", "Stone axe", "A sharp stone on a stick.", 1, 1.5f, true, "res://axe.tscn"},
                            {"log", "Log", "", 20, 0.1f, false, std::nullopt}};
  // An absent required tool on a recipe is written as null; a present one as its item id.
  world.recipe_definitions = {{"axe", "Stone axe", "Craft an axe.", std::nullopt, {{"stone", 1}, {"stick", 1}},
                               {{"stone_axe", 1}}, 3.0f},
                              {"plank", "Plank", "", "stone_axe", {{"log", 1}}, {{"plank", 4}}, 0.5f}};
  nlohmann::json caves = nlohmann::json::object();
  caves["version"] = 3;
  // of_value keeps only what was set, so caves is written as {"version":3}.
  world.caves = JsonText::of_value(caves);
  world.trees = {tree_value()};
  nlohmann::json player = nlohmann::json::object();
  player["character_id"] = "c1";
  player["position"] = nlohmann::json::array({f32_value(0.5f), f32_value(8.0f), f32_value(-2.0f)});
  // encode_value turns the pile into a free value whose rotation of 0.7f is written widened as
  // 0.699999988079071, like f32_value, and whose position is an array.
  world.item_piles = {encode_value(ItemPile{"pile-2", {{"log", 3}}, {1.0f, 0.5f, -4.0f}, 0.7f})};
  world.players = {player};
  EXPECT_EQ(
      frame({world}, "w").to_text(),
      std::string(
          R"({"request_id":"w","server_tick":0,"sequence":42,"type":"world_snapshot","payload":{"world_id":"local",)"
          R"("terrain":{"version":1,"seed":-12345,"tiles_x":64,"tiles_y":32,"chunk_tiles_per_side":32,"chunks_x":2,"chunks_y":1,"tile_size":2.0,"height_step":0.25,"water_level":6.0},)"
          R"("item_definitions":[{"item_id":"stone_axe","display_name":"Stone axe","description":"A sharp stone on a stick.","max_stack":1,"weight_kg":1.5,"equippable":true,"equip_scene_path":"res://axe.tscn"},)"
          R"({"item_id":"log","display_name":"Log","description":"","max_stack":20,"weight_kg":0.1,"equippable":false,"equip_scene_path":null}],)"
          R"("recipe_definitions":[{"recipe_id":"axe","display_name":"Stone axe","description":"Craft an axe.","required_tool":null,"inputs":[{"item_id":"stone","quantity":1},{"item_id":"stick","quantity":1}],"outputs":[{"item_id":"stone_axe","quantity":1}],"duration_seconds":3.0},)"
          R"({"recipe_id":"plank","display_name":"Plank","description":"","required_tool":"stone_axe","inputs":[{"item_id":"log","quantity":1}],"outputs":[{"item_id":"plank","quantity":4}],"duration_seconds":0.5}],)"
          R"("chunks":[],"structures":{},"caves":{"version":3},"trees":[)") +
          std::string(tree_text) +
          R"(],"item_piles":[{"item_pile_id":"pile-2","items":[{"item_id":"log","quantity":3}],"position":[1.0,0.5,-4.0],"rotation_y":0.699999988079071}],"players":[{"character_id":"c1","position":[0.5,8.0,-2.0]}]}})");

  // The corner heights include both ends of the 32-bit signed range to show they are written
  // exactly.
  TerrainChunkDto chunk{{1, -1}, 1, {0, -3, 2147483647, -2147483648}, {"grass"}, nlohmann::json::array()};
  EXPECT_EQ(
      frame({TerrainChunksSnapshot{"local", {chunk}}}).to_text(),
      R"({"request_id":null,"server_tick":0,"sequence":42,"type":"terrain_chunks_snapshot","payload":{"world_id":"local","chunks":[)"
      R"({"coord":{"x":1,"z":-1},"size":1,"corner_heights":[0,-3,2147483647,-2147483648],"tile_materials":["grass"],"structures":[]}]}})");
  // An empty chunk list still writes world_id and "chunks":[].
  EXPECT_EQ(frame({TerrainChunksSnapshot{"local", {}}}).to_text(),
            R"({"request_id":null,"server_tick":0,"sequence":42,"type":"terrain_chunks_snapshot","payload":{"world_id":"local","chunks":[]}})");
}

// Both builders keep the code and message byte for byte, including leading spaces, a trailing
// newline and empty strings.
TEST(ResponsePayload, RefusalsKeepTheirTexts) {
  const std::string code = "bad_target";
  std::string sentence = "  Nothing to dig here.\n";
  const auto copied = ResponsePayload::failure(code, sentence);
  EXPECT_EQ(copied, (ResponsePayload{false, ErrorDto{code, sentence}}));
  // sentence is moved from here, so the expected message below is spelled out instead of reusing
  // it.
  const auto moved = ResponsePayload::failure_with_message("io_error", std::move(sentence));
  EXPECT_EQ(moved, (ResponsePayload{false, ErrorDto{"io_error", "  Nothing to dig here.\n"}}));
  // Empty code and message are accepted as given, with ok still false.
  EXPECT_EQ(ResponsePayload::failure("", ""), (ResponsePayload{false, ErrorDto{"", ""}}));
}

}  // namespace
}  // namespace orvel::protocol
