// A game server for the message handler tests: a small flat world with two
// cave mines, a real shard writing to a temporary database, a clock for the
// movement write-through that the test moves by hand, and helpers to speak
// the game protocol over the real WebSocket clients.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/server_state.hpp"
#include "server_test_support.hpp"

namespace orvel::net::testing {

// Monotonic time that moves only when the test says so.
class ManualClock {
 public:
  MonotonicNow now_function() const;
  void advance(std::chrono::milliseconds step) { offset_->fetch_add(step.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// The world of the game server: 3 × 3 chunks of 32 tiles of 2.0 units, every
// corner at height 0; a mine entrance on tile (5, 5) in chunk (0, 0) and one
// on tile (80, 80) in chunk (2, 2).
inline constexpr std::uint32_t game_chunks = 3;

class GameServer {
 public:
  // With `with_shard` false the state's handle reaches no shard, so every
  // simulation call fails as ShardUnavailable.
  explicit GameServer(bool with_shard = true);
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  std::uint16_t port() const noexcept { return server_->port(); }
  ServerState& state() noexcept { return server_->state(); }
  ManualClock& clock() noexcept { return clock_; }

  // The connection's interest area; none when it has no entry.
  std::optional<InterestSet> interest(ConnectionId connection) const;
  // The character a connection said hello with; none before a hello.
  std::optional<std::string> character_of(ConnectionId connection) const;

 private:
  std::string directory_;
  ManualClock clock_;
  std::unique_ptr<TestServer> server_;
};

// A client of the game: its connection id (taken from the acceptance order
// the test keeps) and typed requests.
class GameClient {
 public:
  // Connects and reads the greeting (world time, then weather).
  GameClient(const GameServer& server, ConnectionId id);

  ConnectionId id() const noexcept { return id_; }
  WsClient& ws() noexcept { return ws_; }

  // Sends {"request_id":..,"type":..,"payload":..}; a null id is left out.
  void send(std::string_view type, const nlohmann::json& payload, std::optional<std::string> request_id = "r");
  // The next message other than the time and weather broadcasts, parsed; a
  // null value when the connection ended.
  nlohmann::json next();
  // Asks for the server status and returns every message that came before
  // its reply: what the earlier requests and other clients' broadcasts left.
  std::vector<nlohmann::json> drain();

  // The replies of a hello under `name` (after its response).
  std::vector<nlohmann::json> hello(std::string_view name, std::string_view version = "bcbbe02");

 private:
  WsClient ws_;
  ConnectionId id_;
};

// Polls until the condition holds (a session's clean-up runs after the line
// that logs its end); false at the wait limit.
bool eventually(const std::function<bool()>& condition);

// A movement_snapshot payload at (x, y, z), with a chunk when given.
nlohmann::json movement(float x, float y, float z, std::optional<std::pair<int, int>> chunk = std::nullopt);
// {"x":x,"z":z}.
nlohmann::json chunk_json(std::int32_t x, std::int32_t z);
// A set of chunk coordinates.
InterestSet chunk_set(std::initializer_list<std::pair<int, int>> chunks);
// The coordinates of every terrain_chunks_snapshot among the messages, in order.
std::vector<std::pair<int, int>> terrain_coords(const std::vector<nlohmann::json>& messages);

}  // namespace orvel::net::testing
