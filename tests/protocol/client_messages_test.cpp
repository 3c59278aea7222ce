// Reading client frames: the accepted forms of every request and every way a
// frame is refused, with the exact error text and position.
#include "protocol/client_messages.hpp"
#include "protocol/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <string_view>

namespace orvel::protocol {
namespace {

std::string error_text(std::string_view frame) {
  auto parsed = parse_client_envelope(frame);
  if (parsed) return "(read)";
  return parsed.error().to_string();
}

ClientEnvelope envelope(ClientMessage message, std::optional<std::string> request_id = std::nullopt) {
  return ClientEnvelope{std::move(request_id), std::move(message)};
}

const TargetRef tile_target{TargetRef::Tile{"local", {0, 1}, {5, 6}}};
const Vec3Dto origin{};
constexpr float inf = std::numeric_limits<float>::infinity();

struct Refused {
  std::string_view frame;
  std::string error;
};

// The refusal of a request name the server does not know, found at `column`:
// it lists every request name, in the order of the list of requests.
std::string unknown_request(std::string_view name, int column) {
  return "unknown variant `" + std::string(name) +
         "`, expected one of `server_status`, `hello`, `load_world`, `load_chunks`, `update_interest`, "
         "`entity_state_update`, `available_actions`, `request_action`, `cancel_action`, `move_intent`, "
         "`movement_snapshot`, `chat` at line 1 column " +
         std::to_string(column);
}

TEST(ClientEnvelope, RefusedFrames) {
  const Refused cases[] = {
      // The frame itself and the envelope's own member: faults where they stand.
      {R"({"type":"hello"})",
       R"(missing field `payload` at line 1 column 16)"},
      {R"({"type":"hello"}x)",
       R"(missing field `payload` at line 1 column 16)"},
      {R"({"type":"server_status","payload":{}}x)",
       R"(trailing characters at line 1 column 38)"},
      {"{\"type\":\"server_status\",\"payload\":{}} \n x",
       R"(trailing characters at line 2 column 2)"},
      {R"()",
       R"(EOF while parsing a value at line 1 column 0)"},
      {" \n ",
       R"(EOF while parsing a value at line 2 column 1)"},
      {R"([])",
       R"(invalid type: sequence, expected struct ClientEnvelope at line 1 column 0)"},
      {R"(  [])",
       R"(invalid type: sequence, expected struct ClientEnvelope at line 1 column 2)"},
      {R"(5)",
       R"(invalid type: integer `5`, expected struct ClientEnvelope at line 1 column 1)"},
      {R"("hello")",
       R"(invalid type: string "hello", expected struct ClientEnvelope at line 1 column 7)"},
      {R"(null)",
       R"(invalid type: null, expected struct ClientEnvelope at line 1 column 4)"},
      {R"({"type":"hello","payload":["v"])",
       R"(EOF while parsing an object at line 1 column 31)"},
      {R"({"request_id":5,"type":"hello","payload":["v"]})",
       R"(invalid type: integer `5`, expected a string at line 1 column 15)"},
      {R"({"request_id":["x"],"type":"hello","payload":["v"]})",
       R"(invalid type: sequence, expected a string at line 1 column 14)"},
      {R"({"request_id":{},"type":"hello","payload":["v"]})",
       R"(invalid type: map, expected a string at line 1 column 14)"},
      {R"({"request_id":"a","type":"Hello","request_id":"a"})",
       R"(duplicate field `request_id` at line 1 column 45)"},
      {R"({"request_id":null,"request_id":7})",
       R"(duplicate field `request_id` at line 1 column 31)"},
      {R"({"type":"Hello","payload":[1,]})",
       R"(trailing comma at line 1 column 30)"},
      {R"({"type":"hello","payload":{"client_version":"1"},"junk":tru})",
       R"(expected ident at line 1 column 60)"},
      {"{\"type\":\"hello\",\n\"payload\":{}\n}",
       R"(missing field `client_version` at line 3 column 1)"},
      {R"({"type":"server_status","payload":{},"x":1e400})",
       R"(number out of range at line 1 column 46)"},
      {R"({"type":"Hello","payload":{},"x":[1,2})",
       R"(expected `,` or `]` at line 1 column 38)"},
      // The request's type and the pairing of "type" and "payload": faults at the closing brace.
      {R"({})",
       R"(missing field `type` at line 1 column 2)"},
      {R"({"Type":"hello","payload":{}})",
       R"(missing field `type` at line 1 column 29)"},
      {R"({"payload":{}})",
       R"(missing field `type` at line 1 column 14)"},
      {R"({"payload":{},"payload":{},"type":"x"})",
       R"(duplicate field `payload` at line 1 column 38)"},
      {R"({"payload":5,"type":"hello","type":"chat"})",
       R"(invalid type: integer `5`, expected struct HelloRequest at line 1 column 42)"},
      {R"({"type":"server_status"})",
       R"(missing field `payload` at line 1 column 24)"},
      {R"({"type":"server_status","payload":null})",
       R"(invalid type: null, expected struct ServerStatusRequest at line 1 column 39)"},
      {R"({"type":"server_status","payload":"x"})",
       R"(invalid type: string "x", expected struct ServerStatusRequest at line 1 column 38)"},
      {R"({"type":"server_status","payload":[1]})",
       R"(invalid length 1, expected 0 elements in sequence at line 1 column 38)"},
      {R"({"type":"Hello","payload":{}})",
       unknown_request("Hello", 29)},
      {R"({"type":"","payload":{}})",
       unknown_request("", 24)},
      {R"({"type":1,"payload":{}})",
       R"(invalid type: integer `1`, expected string or map at line 1 column 23)"},
      {R"({"type":null,"payload":{}})",
       R"(invalid type: null, expected string or map at line 1 column 26)"},
      {R"({"type":["hello"],"payload":{}})",
       R"(invalid type: sequence, expected string or map at line 1 column 31)"},
      {R"({"type":{},"payload":{}})",
       R"(invalid value: map, expected map with a single key at line 1 column 24)"},
      {R"({"type":{"hello":null,"chat":null},"payload":{}})",
       R"(invalid value: map, expected map with a single key at line 1 column 48)"},
      {R"({"type":{"hello":1},"payload":{}})",
       R"(invalid type: integer `1`, expected unit at line 1 column 33)"},
      {R"({"type":{"hello":[]},"payload":{}})",
       R"(invalid type: sequence, expected unit at line 1 column 34)"},
      {R"({"type":{"hello":{"a":1}},"payload":{}})",
       R"(invalid type: map, expected unit at line 1 column 39)"},
      {R"({"type":{"nope":1},"payload":{}})",
       unknown_request("nope", 32)},
      {R"({"type":"hello","type":"chat","payload":{}})",
       R"(duplicate field `type` at line 1 column 43)"},
      {R"({"type":"hello","payload":{},"type":"x"})",
       R"(missing field `client_version` at line 1 column 40)"},
      {R"({"type":"hello","payload":{"client_version":"1"},"type":"x"})",
       R"(duplicate field `type` at line 1 column 60)"},
      {R"({"type":"hello","payload":{"client_version":"1"},"payload":5})",
       R"(duplicate field `payload` at line 1 column 61)"},
      {R"({"payload":5,"type":"Hello"})",
       unknown_request("Hello", 28)},
      {R"({"type":7,"payload":null})",
       R"(invalid type: integer `7`, expected string or map at line 1 column 25)"},
      {R"({"type":{"Hello":1},"payload":5})",
       unknown_request("Hello", 32)},
      // Payload records of the requests.
      {R"({"type":"hello","payload":{"client_version":"1","player_name":null}})",
       R"(invalid type: null, expected a string at line 1 column 68)"},
      {R"({"type":"hello","payload":{"client_version":1}})",
       R"(invalid type: integer `1`, expected a string at line 1 column 47)"},
      {R"({"type":"hello","payload":[]})",
       R"(invalid length 0, expected struct HelloRequest with 2 elements at line 1 column 29)"},
      {R"({"type":"hello","payload":["a","b","c"]})",
       R"(invalid length 3, expected 2 elements in sequence at line 1 column 40)"},
      {R"({"type":"hello","payload":{"player_name":"Ann"}})",
       R"(missing field `client_version` at line 1 column 48)"},
      {R"({"t\u0079pe":"hello","payload":{"client_version":"v","player_name":"x","player_n\u0061me":"y"}})",
       R"(duplicate field `player_name` at line 1 column 95)"},
      {R"({"type":"entity_state_update","payload":{"world_id":"local","entity_id":"t1"}})",
       R"(missing field `state` at line 1 column 78)"},
      {R"({"type":"entity_state_update","payload":["local","t1"]})",
       R"(invalid length 2, expected struct EntityStateUpdateRequest with 3 elements at line 1 column 55)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[0,0],"radius":4294967296}})",
       R"(invalid value: integer `4294967296`, expected u32 at line 1 column 94)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[0,0],"radius":-1}})",
       R"(invalid value: integer `-1`, expected u32 at line 1 column 86)"},
      {R"({"type":"load_world","payload":{"character_id":"c","center_chunk":[0,0],"radius":18446744073709551616}})",
       R"(invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 103)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[0,0],"radius":2.0}})",
       R"(invalid type: floating point `2.0`, expected u32 at line 1 column 87)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[0,0],"radius":"2"}})",
       R"(invalid type: string "2", expected u32 at line 1 column 87)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[0,0],"radius":null}})",
       R"(invalid type: null, expected u32 at line 1 column 88)"},
      {R"({"type":"update_interest","payload":{"world_id":"local","center_chunk":{"x":0,"z":0},"radius":-5}})",
       R"(invalid value: integer `-5`, expected u32 at line 1 column 98)"},
      {R"({"type":"update_interest","payload":{"world_id":"local","center_chunk":{"x":0},"radius":1}})",
       R"(missing field `z` at line 1 column 91)"},
      {R"({"type":"update_interest","payload":["local",[0,0]]})",
       R"(invalid length 2, expected struct UpdateInterestRequest with 3 elements at line 1 column 52)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[0,0],"radius":1,"radius":1}})",
       R"(duplicate field `radius` at line 1 column 96)"},
      {R"({"type":"load_world","payload":{"radius":1,"radius":2}})",
       R"(duplicate field `radius` at line 1 column 55)"},
      {R"({"type":"load_world","payload":{"radius":1}})",
       R"(missing field `character_id` at line 1 column 44)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[2147483648,0],"radius":1}})",
       R"(invalid value: integer `2147483648`, expected i32 at line 1 column 94)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":[-0,0],"radius":1}})",
       R"(invalid type: floating point `-0.0`, expected i32 at line 1 column 86)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":{"x":1.0,"z":0},"radius":1}})",
       R"(invalid type: floating point `1.0`, expected i32 at line 1 column 95)"},
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":"0,0","radius":1}})",
       R"(invalid type: string "0,0", expected struct ChunkCoord at line 1 column 85)"},
      {R"({"type":"load_chunks","payload":{"world_id":"local","chunks":{}}})",
       R"(invalid type: map, expected a sequence at line 1 column 65)"},
      {R"({"type":"load_chunks","payload":{"world_id":"local","chunks":null}})",
       R"(invalid type: null, expected a sequence at line 1 column 67)"},
      {R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[[0,1],{"x":1}]}})",
       R"(missing field `z` at line 1 column 78)"},
      {R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[[0,1],[0]]}})",
       R"(invalid length 1, expected struct ChunkCoord with 2 elements at line 1 column 74)"},
      {R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[[0,1,2]]}})",
       R"(invalid length 3, expected 2 elements in sequence at line 1 column 72)"},
      {R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[{"x":3,"x":4,"z":0}]}})",
       R"(duplicate field `x` at line 1 column 84)"},
      {R"({"type":"request_action","payload":{}})",
       R"(missing field `action_id` at line 1 column 38)"},
      {R"({"type":"request_action","payload":["a"]})",
       R"(invalid length 1, expected struct ActionRequest with 3 elements at line 1 column 41)"},
      {R"({"type":"request_action","payload":["a",{"kind":"tile","world_id":"local","chunk":{"x":0,"z":1},"local":{"x":5,"z":6}},null,1]})",
       R"(invalid length 4, expected 3 elements in sequence at line 1 column 127)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":"tile"}}})",
       R"(missing field `world_id` at line 1 column 65)"},
      {R"({"type":"available_actions","payload":[]})",
       R"(invalid length 0, expected struct AvailableActionsRequest with 1 element at line 1 column 41)"},
      {R"({"type":"available_actions","payload":{"target":5}})",
       R"(invalid type: integer `5`, expected internally tagged enum TargetRef at line 1 column 51)"},
      {R"({"type":"available_actions","payload":{"target":{"world_id":"local"}}})",
       R"(missing field `kind` at line 1 column 70)"},
      {R"({"type":"available_actions","payload":{"target":[]}})",
       R"(missing field `kind` at line 1 column 52)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":"tile","kind":"tile"}}})",
       R"(duplicate field `kind` at line 1 column 79)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":-1,"world_id":"local","entity_id":"t"}}})",
       R"(invalid type: integer `-1`, expected variant identifier at line 1 column 96)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":7,"world_id":"local","entity_id":"t"}}})",
       R"(invalid value: integer `7`, expected variant index 0 <= i < 7 at line 1 column 95)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":"Tile","world_id":"local"}}})",
       R"(unknown variant `Tile`, expected one of `tile`, `corner`, `border`, `cave_wall`, `structure_part`, `item_pile`, `entity` at line 1 column 84)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":null}}})",
       R"(invalid type: null, expected variant identifier at line 1 column 63)"},
      {R"({"type":"available_actions","payload":{"target":["cave_wall","local",[0,0],[1,1]]}})",
       R"(invalid length 3, expected struct variant TargetRef::CaveWall with 5 elements at line 1 column 83)"},
      {R"({"type":"available_actions","payload":{"target":["tile"]}})",
       R"(invalid length 0, expected struct variant TargetRef::Tile with 3 elements at line 1 column 58)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":18446744073709551615}}})",
       R"(invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 7 at line 1 column 79)"},
      {R"({"type":"available_actions","payload":{"target":["tile","local",[0,0]]}})",
       R"(invalid length 2, expected struct variant TargetRef::Tile with 3 elements at line 1 column 72)"},
      {R"({"type":"available_actions","payload":{"target":["entity","local","t1","x"]}})",
       R"(invalid length 3, expected 2 elements in sequence at line 1 column 77)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":0}}})",
       R"(invalid type: integer `0`, expected string or map at line 1 column 126)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":"North"}}})",
       R"(unknown variant `North`, expected one of `north`, `east`, `south`, `west` at line 1 column 132)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":"border","world_id":"local","chunk":[0,0],"local":[1,1],"axis":"y"}}})",
       R"(unknown variant `y`, expected `x` or `z` at line 1 column 125)"},
      {R"({"type":"available_actions","payload":{"target":{"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":"east","wall_id":5}}})",
       R"(invalid type: integer `5`, expected a string at line 1 column 143)"},
      {R"({"type":"cancel_action","payload":5})",
       R"(invalid type: integer `5`, expected struct CancelActionRequest at line 1 column 36)"},
      {R"({"type":"cancel_action","payload":[]})",
       R"(invalid length 0, expected struct CancelActionRequest with 1 element at line 1 column 37)"},
      {R"({"type":"cancel_action","payload":["a","b"]})",
       R"(invalid length 2, expected 1 element in sequence at line 1 column 44)"},
      // Movement and chat payloads.
      {R"({"type":"chat","payload":{"text":"hi","channel":null}})",
       R"(invalid type: null, expected a string at line 1 column 54)"},
      {R"({"type":"chat","payload":{}})",
       R"(missing field `text` at line 1 column 28)"},
      {R"({"type":"chat","payload":[]})",
       R"(invalid length 0, expected struct ChatRequest with 3 elements at line 1 column 28)"},
      {R"({"type":"chat","payload":["hi",null,"local","x"]})",
       R"(invalid length 4, expected 3 elements in sequence at line 1 column 49)"},
      {R"({"type":"chat","payload":5})",
       R"(invalid type: integer `5`, expected struct ChatRequest at line 1 column 27)"},
      {R"({"type":"chat","payload":{"text":"hi","target":{"kind":"entity","world_id":"local"}}})",
       R"(missing field `entity_id` at line 1 column 85)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0]}})",
       R"(missing field `animation` at line 1 column 108)"},
      {R"({"type":"movement_snapshot","payload":{"animation":"idle","velocity":[0,0,0]}})",
       R"(missing field `sequence` at line 1 column 78)"},
      {R"({"type":"movement_snapshot","payload":[7,[0,0,0]]})",
       R"(invalid length 3, expected struct MovementSnapshot with 8 elements at line 1 column 50)"},
      {R"({"type":"movement_snapshot","payload":[7]})",
       R"(invalid length 1, expected struct MovementSnapshot with 8 elements at line 1 column 42)"},
      {R"({"type":"movement_snapshot","payload":[7,[0,0,0],null,1.5,[0,0,0],"idle",null,null,1]})",
       R"(invalid length 9, expected 8 elements in sequence at line 1 column 86)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":{"hp":{"current":50}}}})",
       R"(missing field `maximum` at line 1 column 157)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":{"hp":null,"hp":null}}})",
       R"(duplicate field `hp` at line 1 column 157)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":5}})",
       R"(invalid type: integer `5`, expected struct CharacterStatsDto at line 1 column 137)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":[null,null,null]}})",
       R"(invalid length 3, expected 2 elements in sequence at line 1 column 152)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":{"hp":[50]}}})",
       R"(invalid length 1, expected struct CharacterStatValueDto with 2 elements at line 1 column 147)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1,null,2],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle"}})",
       R"(invalid type: null, expected f32 at line 1 column 130)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":null,"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle"}})",
       R"(invalid type: null, expected struct Vec3Dto at line 1 column 124)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1,2],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle"}})",
       R"(invalid length 2, expected struct Vec3Dto with 3 elements at line 1 column 125)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","chunk":[0]}})",
       R"(invalid length 1, expected struct ChunkCoord with 2 elements at line 1 column 139)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":null}})",
       R"(invalid type: null, expected a string at line 1 column 125)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[0,0,0],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","active_item_id":3}})",
       R"(invalid type: integer `3`, expected a string at line 1 column 146)"},
      {R"({"type":"movement_snapshot","payload":{"sequence":1,"sequence":1}})",
       R"(duplicate field `sequence` at line 1 column 66)"},
      {R"({"type":"move_intent","payload":{"sequence":1,"input":{"forward":1,"strafe":0,"jump":1,"climbing":false},"view_yaw":0.5}})",
       R"(invalid type: integer `1`, expected a boolean at line 1 column 121)"},
      {R"({"type":"move_intent","payload":{"sequence":1,"input":{"forward":1,"strafe":0,"jump":"true","climbing":false},"view_yaw":0.5}})",
       R"(invalid type: string "true", expected a boolean at line 1 column 126)"},
      {R"({"type":"move_intent","payload":{"sequence":1,"input":{"forward":1,"strafe":0,"jump":false},"view_yaw":0.5}})",
       R"(missing field `climbing` at line 1 column 108)"},
      {R"({"type":"move_intent","payload":{"sequence":1,"input":[1,0,true],"view_yaw":0.5}})",
       R"(invalid length 3, expected struct MoveInput with 4 elements at line 1 column 81)"},
      {R"({"type":"move_intent","payload":{"sequence":1,"input":{"forward":"1","strafe":0,"jump":false,"climbing":false},"view_yaw":0.5}})",
       R"(invalid type: string "1", expected f32 at line 1 column 127)"},
      {R"({"type":"move_intent","payload":{"sequence":1,"input":{"forward":1,"strafe":0,"jump":false,"climbing":false}}})",
       R"(missing field `view_yaw` at line 1 column 110)"},
      {R"({"type":"move_intent","payload":[1,{"forward":1,"strafe":0,"jump":false,"climbing":false}]})",
       R"(invalid length 2, expected struct MoveIntent with 3 elements at line 1 column 91)"},
      {R"({"type":"move_intent","payload":[1,{"forward":1,"strafe":0,"jump":false,"climbing":false},0,0]})",
       R"(invalid length 4, expected 3 elements in sequence at line 1 column 95)"},
      {R"({"type":"move_intent","payload":{"sequence":-1,"input":{"forward":1,"strafe":0,"jump":false,"climbing":false},"view_yaw":0.5}})",
       R"(invalid value: integer `-1`, expected u32 at line 1 column 126)"},
      {R"({"type":"move_intent","payload":{"sequence":4294967296,"input":{"forward":1,"strafe":0,"jump":false,"climbing":false},"view_yaw":0.5}})",
       R"(invalid value: integer `4294967296`, expected u32 at line 1 column 134)"},
      {R"({"type":"move_intent","payload":{"sequence":3.0,"input":{"forward":1,"strafe":0,"jump":false,"climbing":false},"view_yaw":0.5}})",
       R"(invalid type: floating point `3.0`, expected u32 at line 1 column 127)"},
      {R"({"type":"move_intent","payload":{"sequence":1e2,"input":{"forward":1,"strafe":0,"jump":false,"climbing":false},"view_yaw":0.5}})",
       R"(invalid type: floating point `100.0`, expected u32 at line 1 column 127)"},
      {R"({"type":"move_intent","payload":{"sequence":1,"sequence":1,"input":{"forward":1,"strafe":0,"jump":false,"climbing":false},"view_yaw":0}})",
       R"(duplicate field `sequence` at line 1 column 136)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.frame), c.error) << c.frame;
}

struct Accepted {
  std::string_view frame;
  ClientEnvelope expected;
};

TEST(ClientEnvelope, EnvelopeForms) {
  const auto status = envelope({ServerStatusRequest{}});
  const auto hello = envelope({HelloRequest{"1.0", ""}}, "r1");
  const Accepted cases[] = {
      {R"({"type":"server_status","payload":{}})", status},
      {R"({"type":"server_status","payload":[]})", status},
      {R"({"type":"server_status","payload":{"a":[1,{"b":null}],"type":7,"a":"again"}})", status},
      {" \t\r\n{\"type\":\"server_status\",\"payload\":{}} \n\r\t\n", status},
      {"{\"type\"\n:\n\"server_status\" , \"payload\" : { } }", status},
      {R"({"request_id":null,"type":"server_status","payload":{}})", status},
      {R"({"type":"server_status","Type":"chat","request_id":null,"x":{"y":[1.5,-0,"z",true]},"payload":{}})", status},
      {R"({"request_id":"r1","type":"hello","payload":{"client_version":"1.0"}})", hello},
      {R"({"payload":{"client_version":"1.0"},"request_id":"r1","type":"hello"})", hello},
      {R"({"type":"hello","payload":{"client_version":"1.0"},"request_id":"r1"})", hello},
      {R"({"type":{"hello":null},"payload":["1.0"],"request_id":"r1"})", hello},
      {R"({"type":{"hello":{}},"payload":["1.0"],"request_id":"r1"})", hello},
      {R"({"type":"hello","payload":["1.0",""],"request_id":"r\u0031"})", hello},
      {R"({"t\u0079pe":"hell\u006f","payload":["1.0"],"request\u005fid":"r1"})", hello},
      {R"({"request_id":"","type":"hello","payload":["1.0","Ann"]})", envelope({HelloRequest{"1.0", "Ann"}}, "")},
      {R"({"request_id":"\ud83d\ude00\n\u00e9","type":"hello","payload":["\"v\""]})",
       envelope({HelloRequest{"\"v\"", ""}}, "\xF0\x9F\x98\x80\n\xC3\xA9")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_client_envelope(c.frame);
    ASSERT_TRUE(parsed) << c.frame << ": " << parsed.error().to_string();
    EXPECT_EQ(*parsed, c.expected) << c.frame;
  }
}

TEST(ClientEnvelope, RequestPayloads) {
  const JsonText params = JsonText::written(R"({"a":2.5,"b":1})");
  const std::vector<ChunkCoord> repeated{{1, 2}, {-3, 4}, {1, 2}};
  const Accepted cases[] = {
      {R"({"type":"load_world","payload":{"character_id":"c1","center_chunk":{"x":-2147483648,"z":2147483647},"radius":4294967295}})",
       envelope({LoadWorldRequest{"c1", {-2147483648, 2147483647}, 4294967295u}})},
      {R"({"type":"load_world","payload":["c1",{"z":31,"x":3,"extra":[1,2]},0]})",
       envelope({LoadWorldRequest{"c1", {3, 31}, 0}})},
      {R"({"type":"update_interest","payload":{"radius":4294967295,"center_chunk":[3,31],"world_id":"local"}})",
       envelope({UpdateInterestRequest{"local", {3, 31}, 4294967295u}})},
      {R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[]}})",
       envelope({LoadChunksRequest{"local", {}}})},
      {R"({"type":"load_chunks","payload":["local",[[1,2],{"x":-3,"z":4},[1,2]]]})",
       envelope({LoadChunksRequest{"local", repeated}})},
      {R"({"type":"entity_state_update","payload":{"world_id":"local","entity_id":"t1","state":null}})",
       envelope({EntityStateUpdateRequest{"local", "t1", nullptr}})},
      {R"({"type":"entity_state_update","payload":["local","t1",{"b":1,"a":2.50}]})",
       envelope({EntityStateUpdateRequest{"local", "t1", params}})},
      {R"({"type":"entity_state_update","payload":["local","t1",{"a":1,"b":1,"a":2.5}]})",
       envelope({EntityStateUpdateRequest{"local", "t1", params}})},
      {R"({"type":"available_actions","payload":{"target":{"kind":"tile","world_id":"local","chunk":{"x":0,"z":1},"local":{"x":5,"z":6}}}})",
       envelope({AvailableActionsRequest{tile_target}})},
      {R"({"type":"available_actions","payload":[{"local":[5,6],"chunk":[0,1],"world_id":"local","kind":0}]})",
       envelope({AvailableActionsRequest{tile_target}})},
      {R"({"type":"available_actions","payload":{"target":["tile","local",[0,1],[5,6]]}})",
       envelope({AvailableActionsRequest{tile_target}})},
      {R"({"type":"available_actions","payload":{"target":{"side":"north","world_id":"local","chunk":[0,1],"kind":"tile","local":[5,6]}}})",
       envelope({AvailableActionsRequest{tile_target}})},
      {R"({"type":"available_actions","payload":{"target":{"kind":6,"world_id":"local","entity_id":"tree-1","chunk":"x"}}})",
       envelope({AvailableActionsRequest{{TargetRef::Entity{"local", "tree-1"}}}})},
      {R"({"type":"available_actions","payload":{"target":["border","local",[0,0],[1,2],{"z":{}}]}})",
       envelope({AvailableActionsRequest{{TargetRef::Border{"local", {0, 0}, {1, 2}, BorderAxis::z}}}})},
      {R"({"type":"request_action","payload":{"action_id":"dig","target":["tile","local",[0,1],[5,6]]}})",
       envelope({ActionRequest{"dig", tile_target, nullptr}})},
      {R"({"type":"request_action","payload":["dig",["tile","local",[0,1],[5,6]]]})",
       envelope({ActionRequest{"dig", tile_target, nullptr}})},
      {R"({"type":"request_action","payload":{"params":null,"action_id":"dig","target":["tile","local",[0,1],[5,6]]}})",
       envelope({ActionRequest{"dig", tile_target, nullptr}})},
      {R"({"type":"request_action","payload":["dig",["tile","local",[0,1],[5,6]],{"b":1,"a":2.50}]})",
       envelope({ActionRequest{"dig", tile_target, params}})},
      {R"({"type":"cancel_action","payload":["act-9"]})", envelope({CancelActionRequest{"act-9"}})},
  };
  for (const auto& c : cases) {
    auto parsed = parse_client_envelope(c.frame);
    ASSERT_TRUE(parsed) << c.frame << ": " << parsed.error().to_string();
    EXPECT_EQ(*parsed, c.expected) << c.frame;
  }
}

// A free value keeps the JSON number kinds and sorts its keys.
TEST(ClientEnvelope, FreeValuesKeepNumberKinds) {
  auto parsed = parse_client_envelope(
      R"({"type":"request_action","payload":["a",["entity","local","t"],{"u":18446744073709551615,"i":-9223372036854775808,"f":1.0,"z":-0,"big":18446744073709551616}]})");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const JsonText& text = std::get<ActionRequest>(parsed->message.value).params;
  EXPECT_EQ(text.text(), R"({"big":1.8446744073709552e+19,"f":1.0,"i":-9223372036854775808,"u":18446744073709551615,"z":-0.0})");
  const nlohmann::json params = text.value();
  EXPECT_TRUE(params["u"].is_number_unsigned());
  EXPECT_TRUE(params["i"].is_number_integer() && !params["i"].is_number_unsigned());
  EXPECT_TRUE(params["f"].is_number_float());
  EXPECT_TRUE(params["z"].is_number_float());
  EXPECT_TRUE(params["big"].is_number_float());
  EXPECT_EQ(to_text(params), R"({"big":1.8446744073709552e+19,"f":1.0,"i":-9223372036854775808,"u":18446744073709551615,"z":-0.0})");
}

TEST(ClientEnvelope, MovementAndChatPayloads) {
  const auto chat_hi = envelope({ChatRequest{"hi", std::nullopt, "local"}});
  const MovementSnapshot bare{7, {1.5f, 2.0f, -3.0f}, std::nullopt, 1.5f, origin, "idle", std::nullopt, std::nullopt};
  auto with_stats = [&](std::optional<CharacterStatsDto> stats) {
    MovementSnapshot s = bare;
    s.stats = stats;
    return envelope({s});
  };
  MovementSnapshot full = bare;
  full.sequence = 4294967295u;
  full.chunk = ChunkCoord{2, -1};
  full.active_item_id = "stone_axe";
  full.stats = CharacterStatsDto{CharacterStatValueDto{50.0f, 100.0f}, CharacterStatValueDto{-1.0f, inf}};
  const Accepted cases[] = {
      {R"({"type":"chat","payload":{"text":"hi"}})", chat_hi},
      {R"({"type":"chat","payload":["hi"]})", chat_hi},
      {R"({"type":"chat","payload":["hi",null]})", chat_hi},
      {R"({"type":"chat","payload":{"text":"hi","target":null,"colour":"red"}})", chat_hi},
      {R"({"type":"chat","payload":{"text":"","channel":"global"}})", envelope({ChatRequest{"", std::nullopt, "global"}})},
      {R"({"type":"chat","payload":["hi",["tile","local",[0,1],[5,6]],"party"]})",
       envelope({ChatRequest{"hi", tile_target, "party"}})},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1.5,2,-3],"rotation_y":1.5,"velocity":{"x":0,"y":0,"z":0},"animation":"idle"}})",
       envelope({bare})},
      {R"({"type":"movement_snapshot","payload":[7,[1.5,2,-3],null,1.5,[0,0,0],"idle"]})", envelope({bare})},
      {R"({"type":"movement_snapshot","payload":[7,[1.5,2,-3],null,1.5,[0,0,0],"idle",null]})", envelope({bare})},
      {R"({"type":"movement_snapshot","payload":[7,[1.5,2,-3],null,1.5,[0,0,0],"idle",null,null]})", envelope({bare})},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1.5,2,-3],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":null}})",
       envelope({bare})},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1.5,2,-3],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":{}}})",
       with_stats(CharacterStatsDto{})},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1.5,2,-3],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":[]}})",
       with_stats(CharacterStatsDto{})},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1.5,2,-3],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":{"hp":[50,100]}}})",
       with_stats(CharacterStatsDto{CharacterStatValueDto{50.0f, 100.0f}, std::nullopt})},
      {R"({"type":"movement_snapshot","payload":{"sequence":7,"position":[1.5,2,-3],"rotation_y":1.5,"velocity":[0,0,0],"animation":"idle","stats":[[50,100]]}})",
       with_stats(CharacterStatsDto{CharacterStatValueDto{50.0f, 100.0f}, std::nullopt})},
      {R"({"type":"movement_snapshot","payload":[4294967295,[1.5,2,-3],{"x":2,"z":-1},1.5,[0,0,0],"idle","stone_axe",{"stamina":{"maximum":1e39,"current":-1},"hp":{"current":50.0,"maximum":1e2}}]})",
       envelope({full})},
      {R"({"type":"move_intent","payload":{"sequence":3,"input":{"forward":1,"strafe":-0.5,"jump":true,"climbing":false},"view_yaw":1e39}})",
       envelope({MoveIntent{3, MoveInput{1.0f, -0.5f, true, false}, inf}})},
      {R"({"type":"move_intent","payload":[0,[0,0,false,true],-1],"request_id":"m"})",
       envelope({MoveIntent{0, MoveInput{0.0f, 0.0f, false, true}, -1.0f}}, "m")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_client_envelope(c.frame);
    ASSERT_TRUE(parsed) << c.frame << ": " << parsed.error().to_string();
    EXPECT_EQ(*parsed, c.expected) << c.frame;
  }
}

// Cave wall targets: the wall id may be left out, null, or dropped from the
// array; the side has three spellings.
TEST(ClientEnvelope, CaveWallTargets) {
  const TargetRef north_wall{TargetRef::CaveWall{"local", {0, 0}, {1, 1}, CardinalSide::north, std::nullopt}};
  const std::string_view targets[] = {
      R"({"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":"north"})",
      R"({"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":{"north":null},"wall_id":null})",
      R"({"kind":3,"world_id":"local","chunk":[0,0],"local":[1,1],"side":{"north":{}}})",
      R"(["cave_wall","local",[0,0],[1,1],"north"])",
      R"(["cave_wall","local",[0,0],[1,1],"north",null])",
  };
  for (auto target : targets) {
    const std::string frame = std::string(R"({"type":"available_actions","payload":[)") + std::string(target) + "]}";
    auto parsed = parse_client_envelope(frame);
    ASSERT_TRUE(parsed) << frame << ": " << parsed.error().to_string();
    EXPECT_EQ(*parsed, envelope({AvailableActionsRequest{north_wall}})) << frame;
  }
  auto parsed = parse_client_envelope(
      R"({"type":"available_actions","payload":[["cave_wall","local",[0,0],[1,1],"west","c-000001-wall-3"]]})");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, envelope({AvailableActionsRequest{
                         {TargetRef::CaveWall{"local", {0, 0}, {1, 1}, CardinalSide::west, "c-000001-wall-3"}}}}));
}

// A request written back by the field tables reads as itself; one holding a
// non-finite float is named, and its text (null there) is refused.
TEST(ClientEnvelope, WrittenBackByTheCodecReadsAsItself) {
  struct Case {
    ClientEnvelope envelope;
    const char* text;  // checked when not empty
  };
  MovementSnapshot snapshot{9, {1.5f, 2.0f, -3.0f}, ChunkCoord{2, -1}, 0.7f, {0.0f, -0.0f, 1e-7f}, "run",
                            "stone_axe", CharacterStatsDto{CharacterStatValueDto{50.0f, 100.0f}, std::nullopt}};
  const Case cases[] = {
      {envelope({ServerStatusRequest{}}), R"({"type":"server_status","payload":{}})"},
      {envelope({HelloRequest{"1.0", ""}}, "r1"),
       R"({"request_id":"r1","type":"hello","payload":{"client_version":"1.0","player_name":""}})"},
      {envelope({LoadWorldRequest{"c1", {-2147483648, 2147483647}, 4294967295u}}), ""},
      {envelope({LoadChunksRequest{"local", {{1, 2}, {-3, 4}, {1, 2}}}}), ""},
      {envelope({UpdateInterestRequest{"local", {3, 31}, 2}}), ""},
      {envelope({EntityStateUpdateRequest{"local", "t1", JsonText::written(R"({"a":null,"b":[1,-2,2.5]})")}}), ""},
      {envelope({AvailableActionsRequest{{TargetRef::Border{"local", {0, 0}, {1, 2}, BorderAxis::z}}}}), ""},
      {envelope({ActionRequest{"dig", tile_target, nullptr}}, "\xC3\xA9\n"),
       R"({"request_id":")" "\xC3\xA9" R"(\n","type":"request_action","payload":{"action_id":"dig","target":{"kind":"tile",)"
       R"("world_id":"local","chunk":{"x":0,"z":1},"local":{"x":5,"z":6}},"params":null}})"},
      {envelope({AvailableActionsRequest{
           {TargetRef::CaveWall{"local", {0, 0}, {1, 1}, CardinalSide::west, std::nullopt}}}}), ""},
      {envelope({CancelActionRequest{"act-9"}}), ""},
      {envelope({MoveIntent{3, MoveInput{1.0f, -0.5f, true, false}, std::bit_cast<float>(0x15ae43fdu)}}),
       R"({"type":"move_intent","payload":{"sequence":3,"input":{"forward":1.0,"strafe":-0.5,"jump":true,)"
       R"("climbing":false},"view_yaw":7.0385307e-26}})"},
      {envelope({snapshot}), ""},
      {envelope({ChatRequest{"hi", tile_target, "party"}}), ""},
  };
  for (const auto& c : cases) {
    const std::string text = client_envelope_text(c.envelope);
    SCOPED_TRACE(text);
    if (*c.text != '\0') {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(non_finite_field(c.envelope.message), std::nullopt);
    const auto read = parse_client_envelope(text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, c.envelope);
  }

  snapshot.position.y = inf;
  EXPECT_EQ(non_finite_field(ClientMessage{snapshot}), "position.y");
  EXPECT_FALSE(parse_client_envelope(client_envelope_text(envelope({snapshot}))));
  EXPECT_EQ(non_finite_field(ClientMessage{MoveIntent{0, MoveInput{-inf, 0.0f, false, false}, 0.0f}}),
            "input.forward");
}

// The envelope is level 1; a value may open levels up to the 127th.
TEST(ClientEnvelope, NestingLimit) {
  auto frame_with_depth = [](std::size_t levels) {
    return R"({"type":"server_status","payload":{},"deep":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(parse_client_envelope(frame_with_depth(127)));
  // The 128th level opens at byte 170.
  EXPECT_EQ(error_text(frame_with_depth(128)), "recursion limit exceeded at line 1 column 171");
  const std::string deep_payload =
      R"({"type":"hello","payload":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(error_text(deep_payload), "recursion limit exceeded at line 1 column 153");
}

}  // namespace
}  // namespace orvel::protocol
