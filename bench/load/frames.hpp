// The frames the load generator sends (client requests, written with the
// protocol's writer) and what it reads back from every frame it receives:
// the envelope's request id and sequence number, the message type and the
// few payload members the scenarios measure by.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/coords.hpp"
#include "protocol/json_error.hpp"

#include "support/version.hpp"

namespace orvel::load {

// The game server's one world (its version is orvel::server_version).
inline constexpr std::string_view world_id = "local";

// The default world: 12 by 12 chunks of 32 tiles of 2 units, centred on 0.
inline constexpr int world_chunks = 12;
inline constexpr int chunk_tiles = 32;
inline constexpr float tile_size = 2.0f;

// The world coordinate (x or z) of the centre of a tile given by its chunk
// and its place in the chunk along that axis.
inline float tile_centre(int chunk, int local) {
  const float world_width = static_cast<float>(world_chunks * chunk_tiles) * tile_size;
  return (static_cast<float>(chunk * chunk_tiles + local) + 0.5f) * tile_size - world_width / 2.0f;
}

// Request ids are the decimal text of a number the generator counts per
// connection, so a reply is matched without a string table.
std::string server_status_frame(std::uint64_t request_id);
std::string hello_frame(std::uint64_t request_id, std::string_view player_name);
std::string update_interest_frame(std::uint64_t request_id, protocol::ChunkCoord center, std::uint32_t radius);
std::string movement_frame(std::uint64_t request_id, std::uint32_t sequence, const protocol::Vec3Dto& position,
                           protocol::ChunkCoord chunk);
std::string chat_frame(std::uint64_t request_id, std::string_view text);
// An entity_state_update of "local" with `state` (JSON text) as it is.
std::string entity_state_frame(std::uint64_t request_id, std::string_view entity_id, std::string_view state);
std::string action_frame(std::uint64_t request_id, std::string_view action_id, const protocol::TargetRef& target);
std::string load_chunks_frame(std::uint64_t request_id, std::span<const protocol::ChunkCoord> chunks);

// The free values of the large-message scenarios, each the worst of its kind
// for a server that builds a tree of what it reads.
enum class LargeValue : std::uint8_t {
  // {"p":[...]}: an array whose elements are chains of empty arrays nested
  // as deep as the frame reader allows (two bytes of text per array), so the
  // value is nested 125 deep in all.
  nested_arrays,
  // [[],[],...]: three bytes of text per array.
  empty_arrays,
  // {"k00000000":0,...}: one object of very many members.
  flat_object,
};
std::string_view large_value_name(LargeValue value);

// A `request_action` (crafting, with no recipe named, so it is refused once
// its params have been read) whose params are the value, and an
// `entity_state_update` whose state is, each exactly `frame_bytes` long:
// the value is filled to the size and a few spaces make up the rest.
std::string large_action_frame(std::uint64_t request_id, LargeValue value, std::size_t frame_bytes);
std::string large_entity_state_frame(std::uint64_t request_id, LargeValue value, std::size_t frame_bytes);

enum class FrameKind : std::uint8_t {
  other,
  server_status,
  response,
  chat_message,  // a chat line as the game server sends it, or a chat request echoed by the bare broadcast
  action_started,
  action_progress,
  action_completed,
  action_failed,
  action_cancelled,
  player_snapshots,
  world_delta,
  terrain_chunks_snapshot,
};

// The message type a kind stands for ("other" for the rest).
std::string_view frame_kind_name(FrameKind kind);

// One received frame as far as the scenarios read it. Reused from frame to
// frame, so its strings keep their storage.
struct ServerFrame {
  std::optional<std::uint64_t> request_id;  // null, missing or not one of ours: none
  std::optional<std::uint64_t> sequence;    // the bare server's echoes have none
  FrameKind kind = FrameKind::other;
  // Members of the payload object, where present.
  std::string text;
  std::string action_instance_id;
  std::string character_id;
  std::optional<double> progress;
  std::optional<double> duration_seconds;
  std::optional<bool> ok;
  std::string error_code;     // "code" of the payload's "error" object
  std::uint32_t players = 0;  // length of the payload's "players" array
  bool payload_read = false;  // whether the payload was read (else only the envelope's head)
  std::uint64_t bytes = 0;    // the frame's length (set by the client)

  void clear();
};

// Reads one frame's text with the protocol's strict reader; the frame is
// refused when it is not one JSON object.
std::expected<void, protocol::JsonError> scan_server_frame(std::string_view text, ServerFrame& out);

// The same over the first bytes of a frame too large to read whole: the
// envelope's members up to its payload, which the server writes last. False
// when the payload is not reached.
bool scan_frame_head(std::string_view head, ServerFrame& out);

// The number of "action-<n>"; none for another shape.
std::optional<std::uint64_t> action_number(std::string_view action_instance_id);

// Checks every frame the generator writes against the protocol's own client
// frame reader; the first refusal, if any.
std::optional<std::string> check_client_frames();

}  // namespace orvel::load
