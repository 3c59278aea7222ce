// The messages the server sends, their payload records, the one list of
// them, the refusal record shared with the simulation, and the envelope that
// stamps and writes one.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/coords.hpp"
#include "protocol/record_lists.hpp"
#include "protocol/server_records.hpp"
#include "protocol/world_delta.hpp"

namespace orvel::protocol {

struct ServerStatusPayload {
  bool online = true;  // a server that can send this is up
  std::string version;
  friend bool operator==(const ServerStatusPayload&, const ServerStatusPayload&) = default;
};

// A machine code in snake_case and a sentence for the player.
struct ErrorDto {
  std::string code;
  std::string message;
  friend bool operator==(const ErrorDto&, const ErrorDto&) = default;
};

// The outcome of a request. Success is {ok: true, no error}, which is also
// what a default-built payload holds; a refusal is also the error value of a
// refused simulation operation.
struct ResponsePayload {
  bool ok = true;
  std::optional<ErrorDto> error;
  friend bool operator==(const ResponsePayload&, const ResponsePayload&) = default;

  // A refusal holding copies of both texts, byte for byte.
  static ResponsePayload failure(std::string_view code, std::string_view message);
  // A refusal whose sentence was built at run time; the string is taken over.
  static ResponsePayload failure_with_message(std::string_view code, std::string message);

  // How a test's failure shows one: its text on the wire. (GoogleTest finds
  // it by its name.)
  friend void PrintTo(const ResponsePayload& payload, std::ostream* out);
};

struct AvailableActionsPayload {
  TargetRef target;
  std::vector<AvailableActionDto> actions;
  friend bool operator==(const AvailableActionsPayload&, const AvailableActionsPayload&) = default;
};

struct ActionStartedPayload {
  std::string action_instance_id;
  std::string character_id;
  std::string action_id;
  TargetRef target;
  float duration_seconds = 0.0f;
  friend bool operator==(const ActionStartedPayload&, const ActionStartedPayload&) = default;
};

struct ActionProgressPayload {
  std::string action_instance_id;
  float progress = 0.0f;  // 0 to 1
  friend bool operator==(const ActionProgressPayload&, const ActionProgressPayload&) = default;
};

struct ActionResultDto {
  std::vector<WorldDelta> world_deltas;
  friend bool operator==(const ActionResultDto&, const ActionResultDto&) = default;
};

struct ActionCompletedPayload {
  std::string action_instance_id;
  ActionResultDto result;
  friend bool operator==(const ActionCompletedPayload&, const ActionCompletedPayload&) = default;
};

struct ActionCancelledPayload {
  std::string action_instance_id;
  friend bool operator==(const ActionCancelledPayload&, const ActionCancelledPayload&) = default;
};

struct ActionFailedPayload {
  std::string action_instance_id;
  ErrorDto error;  // always present
  friend bool operator==(const ActionFailedPayload&, const ActionFailedPayload&) = default;
};

struct WorldDeltaPayload {
  std::vector<WorldDelta> deltas;
  friend bool operator==(const WorldDeltaPayload&, const WorldDeltaPayload&) = default;
};

struct PlayerSnapshotsPayload {
  std::string self_character_id;
  std::vector<PlayerSnapshot> players;
  std::vector<std::string> player_ids;
  friend bool operator==(const PlayerSnapshotsPayload&, const PlayerSnapshotsPayload&) = default;
};

struct ChatMessagePayload {
  std::string character_id;
  std::string text;
  std::string channel;
  friend bool operator==(const ChatMessagePayload&, const ChatMessagePayload&) = default;
};

struct PlayerSpeedPayload {
  std::string character_id;
  float multiplier = 1.0f;  // normal walking speed until a rule changes it
  friend bool operator==(const PlayerSpeedPayload&, const PlayerSpeedPayload&) = default;
};

struct WorldTimePayload {
  std::uint64_t day = 0;
  float time_of_day = 0.0f;
  float day_length_seconds = 0.0f;
  friend bool operator==(const WorldTimePayload&, const WorldTimePayload&) = default;
};

struct WorldWeatherPayload {
  float cloudiness = 0.0f;
  std::array<float, 2> wind_direction{0.0f, 0.0f};
  float wind_speed = 0.0f;
  float rain_intensity = 0.0f;
  friend bool operator==(const WorldWeatherPayload&, const WorldWeatherPayload&) = default;
};

// Every message the server sends: its payload record and its name under
// "type". This list alone makes ServerMessage's alternatives, their tags
// (server_codec.hpp) and the payloads' place on the protocol's list of
// records (registered_records.hpp); see record_lists.hpp. It is told in two
// parts, which the programs that go over the protocol's whole list compile
// apart: the replies and a timed action's course, then the world's and the
// players' broadcasts. A new message goes at the end of its part.
// clang-format off
#define ORVEL_PROTOCOL_SERVER_REPLIES(X, M)                  \
  X(ServerStatusPayload, "server_status")                    \
  X(ResponsePayload, "response")                             \
  X(WorldSnapshot, "world_snapshot")                         \
  X(TerrainChunksSnapshot, "terrain_chunks_snapshot")        \
  X(AvailableActionsPayload, "available_actions")            \
  X(ActionStartedPayload, "action_started")                  \
  X(ActionProgressPayload, "action_progress")                \
  X(ActionCompletedPayload, "action_completed")              \
  X(ActionCancelledPayload, "action_cancelled")              \
  X(ActionFailedPayload, "action_failed")
#define ORVEL_PROTOCOL_SERVER_BROADCASTS(X, M)               \
  X(WorldDeltaPayload, "world_delta")                        \
  X(PlayerSnapshotsPayload, "player_snapshots")              \
  X(ChatMessagePayload, "chat_message")                      \
  X(PlayerSpeedPayload, "player_speed")                      \
  X(WorldTimePayload, "world_time")                          \
  X(WorldWeatherPayload, "world_weather")
#define ORVEL_PROTOCOL_SERVER_MESSAGES(X, M) ORVEL_PROTOCOL_SERVER_REPLIES(X, M) ORVEL_PROTOCOL_SERVER_BROADCASTS(X, M)
// clang-format on
using ServerMessages = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_SERVER_MESSAGES);

// One server message.
struct ServerMessage {
  VariantOf<ServerMessages> value;
  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;

  // The tag written under "type" ("server_status" ... "world_weather").
  std::string_view type_name() const noexcept;
};

// One outgoing frame, stamped by its sender with the tick and its number.
struct ServerEnvelope {
  std::optional<std::string> request_id;  // the id of the request this answers, if any
  std::uint64_t server_tick = 0;
  std::uint64_t sequence = 0;
  ServerMessage message;
  friend bool operator==(const ServerEnvelope&, const ServerEnvelope&) = default;

  // Appends the frame's compact text: request_id, server_tick, sequence,
  // type, payload, in that order.
  void serialize(std::string& out) const;
  std::string to_text() const;
};

}  // namespace orvel::protocol
