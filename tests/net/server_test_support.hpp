// A real server on an ephemeral loopback port and the clients that drive it:
// a Beast WebSocket client, a raw TCP connection for hand-written HTTP and
// WebSocket frames, and a capture of the log lines the server writes. Every
// wait is bounded by `wait_limit`, which only a broken server reaches.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/server.hpp"

namespace orvel::net::testing {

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

// run_server on its own thread over a fresh state and runtime, with a real
// shard over the default world in a temporary database.
class TestServer {
 public:
  explicit TestServer(ServerOptions options = {}, std::size_t workers = 2);
  // The same over a state of the test's own (its shard, world grid and
  // clocks); nothing is removed at the end.
  explicit TestServer(ServerState state, ServerOptions options = {}, std::size_t workers = 2);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  ServerState& state() noexcept { return state_; }

  // Fires the stop signal.
  void fire_stop() { shutdown_.fire(); }
  // Waits until run_server has returned; its result.
  std::expected<void, std::error_code> wait_stopped();

 private:
  // run_server on its thread; returns once it listens.
  void start(ServerOptions options);

  std::unique_ptr<Runtime> runtime_;  // first in, last out: every task dies with it
  std::string directory_;             // the database's, removed at the end
  ServerState state_;
  ShutdownSignal shutdown_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::optional<std::expected<void, std::error_code>> result_;
};

// Whether a TCP connection to the port is accepted.
bool can_connect(std::uint16_t port);

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool keep_alive = false;
  // The value of the first header of that name, or empty.
  std::string header(std::string_view name) const;
};

// A TCP connection driven byte by byte.
class RawConnection {
 public:
  // `before_connect` runs once the socket is open, before it connects.
  explicit RawConnection(std::uint16_t port, const std::function<void()>& before_connect = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes);
  // One HTTP response; none when the connection ended first.
  std::optional<HttpReply> read_response(bool answer_to_head = false);
  // Reads until the server ends the connection; false at the wait limit.
  bool wait_closed();
  // Ends the connection with a reset.
  void reset();

  // WebSocket over the same connection, frames written and read by hand.
  // The upgrade on /ws; the response's status.
  unsigned upgrade();
  struct Frame {
    bool fin = false;
    unsigned opcode = 0;
    std::string payload;
  };
  // The next frame from the server; none when the connection ended.
  std::optional<Frame> read_frame();
  // A masked client frame.
  bool send_frame(unsigned opcode, std::string_view payload, bool fin = true);
  // A masked client frame header announcing `length` bytes, without them.
  bool send_frame_header(unsigned opcode, std::uint64_t length, bool fin = true);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A Beast WebSocket client on /ws.
class WsClient {
 public:
  explicit WsClient(std::uint16_t port);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool send_text(std::string_view text);
  bool send_binary(std::string_view data);
  // One text message cut into frames of at most `frame_bytes`.
  bool send_text_in_frames(std::string_view text, std::size_t frame_bytes);
  bool ping();
  // An unasked-for pong.
  bool pong();
  // A close frame; the server's close frame is read back.
  bool close();

  // The next text message; none once the connection has ended.
  std::optional<std::string> read();
  // The next message that is not a time or weather broadcast.
  std::optional<std::string> read_reply();
  // Reads until the connection ends; false at the wait limit.
  bool wait_closed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A server text read with the project's reader.
nlohmann::json parse_json(std::string_view text);
// Whether a server message is a time or weather broadcast (null request id).
bool is_periodic_broadcast(const nlohmann::json& message);
// {"type":"server_status","payload":{}} with the request id, if any.
std::string server_status_request(std::optional<std::string> request_id);

}  // namespace orvel::net::testing
