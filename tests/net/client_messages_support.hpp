// What the tests' clients send and the parts of what they receive: client
// frames of the game's requests, action targets, movement payloads, and the
// type, action, request id and world changes of server messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/state/registries.hpp"
#include "protocol/coords.hpp"

namespace orvel::net::testing {

// ---------------------------------------------------------------- frames

// {"request_id":..,"type":..,"payload":..}.
std::string client_frame(std::string_view type, std::string_view request_id, const nlohmann::json& payload);
nlohmann::json corner_target(std::int32_t chunk_x, std::int32_t chunk_z, std::int32_t local_x, std::int32_t local_z);
// The corner where the four chunks of the small world meet, named in chunk (1, 1).
nlohmann::json centre_corner();
std::string request_action_frame(std::string_view request_id, std::string_view action_id,
                                 const nlohmann::json& target, const nlohmann::json& params = nullptr);
std::string cancel_action_frame(std::string_view request_id, std::string_view action_instance_id);
std::string available_actions_frame(std::string_view request_id, const nlohmann::json& target);
std::string update_interest_frame(std::string_view request_id, protocol::ChunkCoord chunk);

// A movement_snapshot payload at (x, y, z), with a chunk when given.
nlohmann::json movement(float x, float y, float z, std::optional<std::pair<int, int>> chunk = std::nullopt);
// {"x":x,"z":z}.
nlohmann::json chunk_json(std::int32_t x, std::int32_t z);
// A set of chunk coordinates.
InterestSet chunk_set(std::initializer_list<std::pair<int, int>> chunks);

// ---------------------------------------------------------------- parts

std::string type_of(const nlohmann::json& message);    // "type", or ""
std::string action_of(const nlohmann::json& message);  // payload.action_instance_id, or ""
bool is_reply_to(const nlohmann::json& message, std::string_view request_id);
// The kinds of a list of world changes, and of the changes of a
// `world_delta`, in order.
std::vector<std::string> kinds_of(const nlohmann::json& deltas);
std::vector<std::string> delta_kinds(const nlohmann::json& world_delta);
// The messages of `messages` with this type.
std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& messages, std::string_view type);
// The coordinates of every terrain_chunks_snapshot among the messages, in order.
std::vector<std::pair<int, int>> terrain_coords(const std::vector<nlohmann::json>& messages);

}  // namespace orvel::net::testing
