// The test server of the net tests, the capture of its log lines and the
// helpers on the messages it sends. The server is run_server on its own
// thread over a fresh state and runtime, on an ephemeral loopback port,
// built from options: the shard and its world (or no shard), the clocks,
// the connection limits, the workers and the message handler. The clients
// that drive it are in test_client_support.hpp (WebSocket) and
// raw_connection_support.hpp (bytes written and read by hand).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/limits/broadcast_shares.hpp"
#include "net/limits/limits.hpp"
#include "net/limits/incoming_budget.hpp"
#include "net/session/message_handler.hpp"
#include "net/server.hpp"
#include "net/state/server_state.hpp"
#include "net/world_time/task_clock.hpp"
#include "protocol/client_messages.hpp"
#include "simulation/shard_task.hpp"

namespace orvel::net::testing {

// How long a test waits for the server's log, its registries or a stepped
// clock (a client's reads have their own deadline, read_deadline.hpp): a
// guard that only a broken server reaches.
inline constexpr std::chrono::seconds wait_limit{60};

// The lines logged while it lives (one capture at a time per process).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines holding `part`.
  std::vector<std::string> matching(std::string_view part) const;
  // Waits until `count` lines hold `part`; false at the wait limit.
  bool wait_for(std::string_view part, std::size_t count = 1) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Monotonic time that moves only when the test says so; copies share it.
class ManualClock {
 public:
  // For TestServerOptions::monotonic_now.
  MonotonicNow now_function() const;
  void advance(std::chrono::milliseconds step) { offset_->fetch_add(step.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// The duration the server is told of a timed action, from the request and
// the shard's answer (positive, or not a number). An action whose duration
// the shard finds not positive is performed at once, without the rule.
using DurationRule = std::function<float(const protocol::ActionRequest& request, float shard_seconds)>;

// An eighth of the shard's answer: the rules' 2 s become 0.25 s.
float eighth_of_shard(const protocol::ActionRequest& request, float shard_seconds);

// The world a test server's shard plays. Its chunk counts are the grid the
// server keeps interest areas to, with or without a shard; the tile grid
// the server places world changes on stays the default one (32 tiles of 2
// units).
enum class TestWorld : std::uint8_t {
  // The default world of a new server: 12 x 12 chunks of 32 tiles, in a
  // database it has not been saved to.
  standard,
  // 3 x 3 chunks of 32 tiles of 2 units, every corner at height 0; a mine
  // entrance on tile (5, 5) in chunk (0, 0) and one on tile (80, 80) in
  // chunk (2, 2). Saved to the database first.
  caves,
  // 2 x 2 chunks of 4 tiles of 2 units, every corner at height 0. New
  // characters stand at the spawn point (1, 1), within reach of the corner
  // where the four chunks meet. Saved to the database first.
  small,
};

// Every member has its default, so that a test names only what it changes:
// TestServer server({.world = TestWorld::small, .workers = 1}).
struct TestServerOptions {
  TestWorld world = TestWorld::standard;
  // Without a shard the state's handle reaches none, and every simulation
  // call fails as ShardUnavailable.
  bool shard = true;
  // Runs on the shard's thread before each command (see start_shard).
  simulation::ShardProbe probe{};
  // The durations of timed actions pass through this rule on their way
  // from the shard; the shard's own when empty.
  DurationRule durations{};
  // The movement write-through clock (a ManualClock's now_function); the
  // steady clock when empty.
  MonotonicNow monotonic_now{};
  // The periodic broadcasts' and timed actions' clock (a SteppedClock's);
  // the steady clock's when empty.
  TaskClock task_clock{};
  // The instant the world clock reads day 0, time 0 (anchor_for_day(d) puts
  // it d days back); the server's start when empty.
  std::optional<std::chrono::steady_clock::time_point> clock_anchor{};
  ConnectionLimits limits{};
  // Every test client comes from 127.0.0.1 unless it binds another address.
  AddressLimits address_limits{};
  ServerLimits server_limits{};
  std::size_t workers = 2;
  // Where each decoded client message goes.
  MessageHandler handler = handle_client_message;
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  ServerState& state() noexcept { return state_; }
  // The budget of incoming message bytes the server's connections share.
  const IncomingBudget& incoming() const noexcept { return *incoming_; }
  // The world's database file.
  std::string database_path() const;

  // The connection's interest area; none when it has no entry.
  std::optional<InterestSet> interest(ConnectionId connection) const;
  // The character a connection said hello with; none before a hello.
  std::optional<std::string> character_of(ConnectionId connection) const;

  // Fires the stop signal.
  void fire_stop() { shutdown_.fire(); }
  // Waits until run_server has returned; its result.
  std::expected<void, std::error_code> wait_stopped();

 private:
  std::unique_ptr<Runtime> runtime_;  // first in, last out: every task dies with it
  std::string directory_;             // the database's, removed at the end
  ServerState state_;
  std::shared_ptr<IncomingBudget> incoming_;
  ShutdownSignal shutdown_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::optional<std::expected<void, std::error_code>> result_;
};

// Polls until the condition holds (a session's clean-up runs after the line
// that logs its end); false at the wait limit.
bool eventually(const std::function<bool()>& condition);

// A server text read with the project's reader.
nlohmann::json parse_json(std::string_view text);
// Whether a server message is a time or weather broadcast (null request id).
bool is_periodic_broadcast(const nlohmann::json& message);
// {"type":"server_status","payload":{}} with the request id, if any.
std::string server_status_request(std::optional<std::string> request_id);

}  // namespace orvel::net::testing
