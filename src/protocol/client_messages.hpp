// The requests a game client sends, with their payload records, the one
// list of them, and the client envelope that carries one of them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "protocol/json_error.hpp"
#include "protocol/json_text.hpp"
#include "protocol/record_lists.hpp"

namespace orvel::protocol {

// Any object, whatever its members; as an array only the empty one.
struct ServerStatusRequest {
  friend bool operator==(const ServerStatusRequest&, const ServerStatusRequest&) = default;
};

struct HelloRequest {
  std::string client_version;
  std::string player_name;  // empty when the client leaves it out
  friend bool operator==(const HelloRequest&, const HelloRequest&) = default;
};

struct LoadWorldRequest {
  std::string character_id;
  ChunkCoord center_chunk;
  std::uint32_t radius = 0;
  friend bool operator==(const LoadWorldRequest&, const LoadWorldRequest&) = default;
};

struct LoadChunksRequest {
  std::string world_id;
  std::vector<ChunkCoord> chunks;  // in the order asked, repeats kept
  friend bool operator==(const LoadChunksRequest&, const LoadChunksRequest&) = default;
};

struct UpdateInterestRequest {
  std::string world_id;
  ChunkCoord center_chunk;
  std::uint32_t radius = 0;
  friend bool operator==(const UpdateInterestRequest&, const UpdateInterestRequest&) = default;
};

struct EntityStateUpdateRequest {
  std::string world_id;
  std::string entity_id;
  // Passed on to other players as it came; null is a state too. Free values
  // from clients are held as their written text, never as a tree: a large
  // one costs about its own size and nothing to free.
  JsonText state;
  friend bool operator==(const EntityStateUpdateRequest&, const EntityStateUpdateRequest&) = default;
};

struct AvailableActionsRequest {
  TargetRef target;
  friend bool operator==(const AvailableActionsRequest&, const AvailableActionsRequest&) = default;
};

struct ActionRequest {
  std::string action_id;
  TargetRef target;
  JsonText params;  // null when the client sends none
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

struct CancelActionRequest {
  std::string action_instance_id;
  friend bool operator==(const CancelActionRequest&, const CancelActionRequest&) = default;
};

// The player's controls at one moment.
struct MoveInput {
  float forward = 0.0f;
  float strafe = 0.0f;
  bool jump = false;
  bool climbing = false;
  friend bool operator==(const MoveInput&, const MoveInput&) = default;
};

struct MoveIntent {
  std::uint32_t sequence = 0;
  MoveInput input;
  float view_yaw = 0.0f;
  friend bool operator==(const MoveIntent&, const MoveIntent&) = default;
};

struct CharacterStatValueDto {
  float current = 0.0f;
  float maximum = 0.0f;
  friend bool operator==(const CharacterStatValueDto&, const CharacterStatValueDto&) = default;
};

struct CharacterStatsDto {
  std::optional<CharacterStatValueDto> hp;
  std::optional<CharacterStatValueDto> stamina;
  friend bool operator==(const CharacterStatsDto&, const CharacterStatsDto&) = default;
};

// Where the client sees its character and how it moves; nothing here is
// judged or corrected on reading.
struct MovementSnapshot {
  std::uint32_t sequence = 0;
  Vec3Dto position;
  std::optional<ChunkCoord> chunk;
  float rotation_y = 0.0f;
  Vec3Dto velocity;
  std::string animation;
  std::optional<std::string> active_item_id;
  std::optional<CharacterStatsDto> stats;
  friend bool operator==(const MovementSnapshot&, const MovementSnapshot&) = default;
};

struct ChatRequest {
  std::string text;
  std::optional<TargetRef> target;
  std::string channel = "local";
  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

// Every request a client sends: its payload record and its name under
// "type", in the order of the names, which is also the order an "unknown
// variant" error lists them in. This list alone makes ClientMessage's
// alternatives, their tags (client_codec.hpp) and the requests' place on the
// protocol's list of records (registered_records.hpp); see record_lists.hpp.
// clang-format off
#define ORVEL_PROTOCOL_CLIENT_REQUESTS(X, M)                 \
  X(ServerStatusRequest, "server_status")                    \
  X(HelloRequest, "hello")                                   \
  X(LoadWorldRequest, "load_world")                          \
  X(LoadChunksRequest, "load_chunks")                        \
  X(UpdateInterestRequest, "update_interest")                \
  X(EntityStateUpdateRequest, "entity_state_update")         \
  X(AvailableActionsRequest, "available_actions")            \
  X(ActionRequest, "request_action")                         \
  X(CancelActionRequest, "cancel_action")                    \
  X(MoveIntent, "move_intent")                               \
  X(MovementSnapshot, "movement_snapshot")                   \
  X(ChatRequest, "chat")
// clang-format on
using ClientRequests = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_CLIENT_REQUESTS);

// One client request.
struct ClientMessage {
  VariantOf<ClientRequests> value;
  friend bool operator==(const ClientMessage&, const ClientMessage&) = default;

  // The request's name as sent under "type" ("server_status" ... "chat").
  std::string_view type_name() const noexcept;
};

// One client frame: an optional request id that replies echo, and the request.
struct ClientEnvelope {
  std::optional<std::string> request_id;
  ClientMessage message;
  friend bool operator==(const ClientEnvelope&, const ClientEnvelope&) = default;
};

// Reads the text of one frame. On failure only the error comes back (message
// and line and column), never a partly read envelope.
std::expected<ClientEnvelope, JsonError> parse_client_envelope(std::string_view text);

// The two readers parse_client_envelope is made of (codec/frame.hpp), each on
// its own, for the differential fuzz target and the tests: the one-pass
// reader, which gives none on any fault, and the two-pass reader, which
// places every fault and whose answer parse_client_envelope gives.
std::optional<ClientEnvelope> parse_client_envelope_in_one_pass(std::string_view text);
std::expected<ClientEnvelope, JsonError> parse_client_envelope_in_two_passes(std::string_view text);

// The frame a client would send for the envelope, written by the same field
// tables: {"request_id":"r-1","type":"hello","payload":{...}}, every payload
// field written, the request id left out when there is none. A non-finite
// float is written as null, which no frame may hold.
std::string client_envelope_text(const ClientEnvelope& envelope);

// The first float of the request's payload that is not finite, named by its
// path in the payload ("position[1]", "input.forward"), or none.
std::optional<std::string> non_finite_field(const ClientMessage& message);

}  // namespace orvel::protocol
