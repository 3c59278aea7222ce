// A real server for the action tests: a shard over a small flat world saved
// in a temporary database, served on an ephemeral loopback port, and the
// client-side helpers that speak the action messages. The shard's durations
// pass through a rule the test chooses, so that a timed action lasts a
// quarter of a second (or never ends) instead of the rules' seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/connection_limits.hpp"
#include "net/server_state.hpp"
#include "protocol/client_messages.hpp"
#include "server_test_support.hpp"
#include "simulation/shard_task.hpp"

namespace orvel::net::testing {

// The duration the server is told of a timed action, from the request and
// the shard's answer (positive, or not a number). An action whose duration
// the shard finds not positive is performed at once, without the rule.
using DurationRule = std::function<float(const protocol::ActionRequest& request, float shard_seconds)>;

// An eighth of the shard's answer: the rules' 2 s become 0.25 s.
float eighth_of_shard(const protocol::ActionRequest& request, float shard_seconds);

struct ActionServerOptions {
  DurationRule durations = eighth_of_shard;
  // Runs on the shard's thread before each command (see start_shard).
  simulation::ShardProbe probe;
  std::size_t workers = 2;
  ConnectionLimits limits;
  // The timed actions' clock; the steady clock's when empty.
  TaskClock task_clock;
};

// The server's world is 2 x 2 chunks of 4 tiles, 2 units a tile, every corner
// at height 0. New characters stand at the spawn point (1, 1), within reach of
// the corner where the four chunks meet.
class ActionServer {
 public:
  explicit ActionServer(ActionServerOptions options = {});
  ~ActionServer();
  ActionServer(const ActionServer&) = delete;
  ActionServer& operator=(const ActionServer&) = delete;

  std::uint16_t port() const noexcept;
  ServerState& state() noexcept;
  // The world's database file.
  std::string database_path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Client frames.
std::string client_frame(std::string_view type, std::string_view request_id, const nlohmann::json& payload);
nlohmann::json corner_target(std::int32_t chunk_x, std::int32_t chunk_z, std::int32_t local_x, std::int32_t local_z);
// The corner where the four chunks of the server's world meet, named in chunk (1, 1).
nlohmann::json centre_corner();
std::string hello_frame(std::string_view request_id, std::string_view player_name);
std::string request_action_frame(std::string_view request_id, std::string_view action_id, const nlohmann::json& target,
                                 const nlohmann::json& params = nullptr);
std::string cancel_action_frame(std::string_view request_id, std::string_view action_instance_id);
std::string available_actions_frame(std::string_view request_id, const nlohmann::json& target);
std::string update_interest_frame(std::string_view request_id, protocol::ChunkCoord chunk);

// A connected client that keeps what it read past.
class ActionClient {
 public:
  explicit ActionClient(std::uint16_t port);

  bool send(const std::string& text) { return client_.send_text(text); }
  // The next message that is not a time or weather broadcast; null once the
  // connection has ended.
  nlohmann::json next();
  // Messages up to and including the first that `done` accepts; the last is
  // null when the connection ended first.
  std::vector<nlohmann::json> read_until(const std::function<bool(const nlohmann::json&)>& done);
  // Up to and including the reply carrying this request id.
  std::vector<nlohmann::json> read_until_reply(std::string_view request_id);
  // Up to and including the message of this type about this action.
  std::vector<nlohmann::json> read_until_action(std::string_view type, std::string_view action_instance_id);
  // Sends a hello as `name` and reads its replies (the inventory that
  // follows it included).
  void hello(std::string_view name);
  // Makes the one chunk the connection's interest area and reads the replies.
  void watch_chunk(protocol::ChunkCoord chunk);
  // Reads everything the server queued for this connection before the reply
  // to a status request sent now, that reply included.
  std::vector<nlohmann::json> drain();
  WsClient& raw() noexcept { return client_; }

 private:
  WsClient client_;
  int requests_ = 0;
};

// Message parts.
std::string type_of(const nlohmann::json& message);
std::string action_of(const nlohmann::json& message);  // payload.action_instance_id, or ""
bool is_reply_to(const nlohmann::json& message, std::string_view request_id);
// The kinds of a list of world changes, and of the changes of a
// `world_delta`, in order.
std::vector<std::string> kinds_of(const nlohmann::json& deltas);
std::vector<std::string> delta_kinds(const nlohmann::json& world_delta);
// The messages of `messages` with one of these types.
std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& messages, std::string_view type);

}  // namespace orvel::net::testing
