// The clients' frames and the parts of server messages.
#include "client_messages_support.hpp"

#include "protocol/json_writer.hpp"

namespace orvel::net::testing {

using nlohmann::json;

// The type and the request id are copied into owned strings before they go into the JSON object,
// and the payload is stored as given. The object is written to text by protocol::to_text.
std::string client_frame(std::string_view type, std::string_view request_id, const json& payload) {
  json frame = json::object();
  frame["request_id"] = std::string(request_id);
  frame["type"] = std::string(type);
  frame["payload"] = payload;
  return protocol::to_text(frame);
}

// The world_id is always "local". For example, corner_target(1, 1, 0, 0) names local (0, 0) of
// chunk {"x":1,"z":1}.
json corner_target(std::int32_t chunk_x, std::int32_t chunk_z, std::int32_t local_x, std::int32_t local_z) {
  return json{{"kind", "corner"},
              {"world_id", "local"},
              {"chunk", {{"x", chunk_x}, {"z", chunk_z}}},
              {"local", {{"x", local_x}, {"z", local_z}}}};
}

json centre_corner() { return corner_target(1, 1, 0, 0); }

// When params is left at its default of nullptr, the payload still carries a "params" key whose
// value is JSON null.
std::string request_action_frame(std::string_view request_id, std::string_view action_id, const json& target,
                                 const json& params) {
  return client_frame("request_action", request_id,
                      json{{"action_id", std::string(action_id)}, {"target", target}, {"params", params}});
}

std::string cancel_action_frame(std::string_view request_id, std::string_view action_instance_id) {
  return client_frame("cancel_action", request_id, json{{"action_instance_id", std::string(action_instance_id)}});
}

std::string available_actions_frame(std::string_view request_id, const json& target) {
  return client_frame("available_actions", request_id, json{{"target", target}});
}

std::string update_interest_frame(std::string_view request_id, protocol::ChunkCoord chunk) {
  // The square of radius 0 around a chunk is the chunk itself.
  return client_frame("update_interest", request_id,
                      json{{"world_id", "local"}, {"center_chunk", {{"x", chunk.x}, {"z", chunk.z}}}, {"radius", 0}});
}

// Only the position and the optional chunk vary between calls. Sequence 1, zero velocity,
// rotation_y 0.5 and the "walk" animation are the same every time.
json movement(float x, float y, float z, std::optional<std::pair<int, int>> chunk) {
  json position = json::object();
  position["x"] = x;
  position["y"] = y;
  position["z"] = z;
  json payload = json::object();
  payload["sequence"] = 1;
  payload["position"] = position;
  payload["velocity"] = json::object({{"x", 0.0}, {"y", 0.0}, {"z", 0.0}});
  payload["rotation_y"] = 0.5;
  payload["animation"] = "walk";
  // Without a chunk the key is left out entirely rather than set to null. For example, movement(1,
  // 2, 3, {{0, 1}}) adds "chunk":{"x":0,"z":1}.
  if (chunk) payload["chunk"] = chunk_json(chunk->first, chunk->second);
  return payload;
}

json chunk_json(std::int32_t x, std::int32_t z) {
  json chunk = json::object();
  chunk["x"] = x;
  chunk["z"] = z;
  return chunk;
}

// Each pair becomes a ChunkCoord{x, z} inserted into an InterestSet.
InterestSet chunk_set(std::initializer_list<std::pair<int, int>> chunks) {
  InterestSet set;
  for (const auto& [x, z] : chunks) set.insert(protocol::ChunkCoord{x, z});
  return set;
}

// A message that is not an object, has no "type", or has a non-string "type" all give "". Callers
// therefore cannot tell an empty type from a missing one.
std::string type_of(const json& message) {
  if (!message.is_object()) return "";
  const auto it = message.find("type");
  return it != message.end() && it->is_string() ? it->get<std::string>() : "";
}

// contains() guards the at() lookup. If the payload is not an object, find() returns end(), so the
// result is "" here too.
std::string action_of(const json& message) {
  if (!message.is_object() || !message.contains("payload")) return "";
  const json& payload = message.at("payload");
  const auto it = payload.find("action_instance_id");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only a string request_id is compared, so a null or numeric id never counts as a reply.
bool is_reply_to(const json& message, std::string_view request_id) {
  if (!message.is_object()) return false;
  const auto it = message.find("request_id");
  return it != message.end() && it->is_string() && it->get<std::string>() == request_id;
}

// at() and get<std::string>() throw when a delta lacks a string "kind", so a malformed delta fails
// the test loudly. Kinds keep the array's order.
std::vector<std::string> kinds_of(const json& deltas) {
  std::vector<std::string> kinds;
  for (const json& delta : deltas) kinds.push_back(delta.at("kind").get<std::string>());
  return kinds;
}

std::vector<std::string> delta_kinds(const json& world_delta) {
  return kinds_of(world_delta.at("payload").at("deltas"));
}

// Matching messages are copied in their original order. Messages without a string type never
// match, because type_of gives "" for them.
std::vector<json> of_type(const std::vector<json>& messages, std::string_view type) {
  std::vector<json> found;
  for (const json& message : messages) {
    if (type_of(message) == type) found.push_back(message);
  }
  return found;
}

std::vector<std::pair<int, int>> terrain_coords(const std::vector<json>& messages) {
  std::vector<std::pair<int, int>> coords;
  for (const json& message : messages) {
    // Unlike of_type, at() here throws on a message that has no "type" key.
    if (message.at("type") != "terrain_chunks_snapshot") continue;
    for (const json& chunk : message.at("payload").at("chunks")) {
      // Coordinates are collected message by message, then chunk by chunk within each message.
      coords.emplace_back(chunk.at("coord").at("x").get<int>(), chunk.at("coord").at("z").get<int>());
    }
  }
  return coords;
}

}  // namespace orvel::net::testing
