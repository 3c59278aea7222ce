// The WebSocket test client of the net and program tests: a Beast client on
// /ws that reads the greeting as it connects, sends texts (whole, in frames
// or as typed requests), binary messages, pings and pongs, and reads with a
// deadline. Every read names what it waits for, and when the client's
// deadline (10 s unless the test gives another) passes first it throws
// ReadTimeout, "timed out after 10 s waiting for <what>", which ends the
// test as failed with that text. Waits that skip other messages on their
// way have one deadline for the whole wait, so that the time and weather
// broadcasts can't keep a lost message's wait alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "read_deadline.hpp"
#include "support/version.hpp"

namespace orvel::net::testing {

class TestClient {
 public:
  // Connects to the loopback port, upgrades on /ws and reads the greeting
  // (the world time, then the weather), failing the test when it is not
  // that.
  explicit TestClient(std::uint16_t port, std::chrono::milliseconds deadline = default_deadline);
  // The same from another loopback address ("127.0.0.2"): another client
  // to the server.
  TestClient(std::uint16_t port, std::string_view source_address,
             std::chrono::milliseconds deadline = default_deadline);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // The greeting, as read.
  const std::vector<nlohmann::json>& greeting() const noexcept { return greeting_; }
  // How long each wait from now on may last.
  void set_deadline(std::chrono::milliseconds deadline) noexcept { deadline_ = deadline; }

  // Sending, each within the deadline: false when the connection failed.
  bool send_text(std::string_view text);
  bool send_binary(std::string_view data);
  // One text message cut into frames of at most `frame_bytes`.
  bool send_text_in_frames(std::string_view text, std::size_t frame_bytes);
  bool ping();
  // An unasked-for pong.
  bool pong();
  // A close frame; the server's close frame is read back.
  bool close();
  // {"request_id":..,"type":..,"payload":..}; a null id is left out. Fails
  // the test when it can't be sent.
  void send(std::string_view type, const nlohmann::json& payload, std::optional<std::string> request_id = "r");

  // Reading. A connection that ends during a wait ends it early: the texts
  // read none, the messages null.

  // A deadline of this client's length from now, for a wait of several
  // reads: each read given it stops there.
  Deadline deadline(std::string_view what) const { return Deadline(deadline_, what); }

  // The next text message, time and weather broadcasts included.
  std::optional<std::string> read(std::string_view what = "a message");
  std::optional<std::string> read(const Deadline& until);
  // The next text message that is not a time or weather broadcast.
  std::optional<std::string> read_reply(std::string_view what = "a message besides time and weather");
  std::optional<std::string> read_reply(const Deadline& until);
  // The next text message of this type, skipping others.
  std::optional<std::string> read_type(std::string_view type);
  // read_reply, parsed.
  nlohmann::json next(std::string_view what = "a message besides time and weather");
  // Messages besides time and weather up to and including the first that
  // `done` accepts; the last is null when the connection ended first.
  std::vector<nlohmann::json> read_until(std::string_view what,
                                         const std::function<bool(const nlohmann::json&)>& done);
  // Up to and including the reply carrying this request id.
  std::vector<nlohmann::json> read_until_reply(std::string_view request_id);
  // Up to and including the message of this type about this action.
  std::vector<nlohmann::json> read_until_action(std::string_view type, std::string_view action_instance_id);
  // Asks for the server status and returns every message besides time and
  // weather that came before its reply: what the earlier requests and other
  // connections left.
  std::vector<nlohmann::json> drain();
  // Says hello as `name` and returns its replies (the response, then the
  // inventory), read with drain().
  std::vector<nlohmann::json> hello(std::string_view name, std::string_view version = server_version);
  // Makes the one chunk the connection's interest area and reads the replies.
  void watch_chunk(protocol::ChunkCoord chunk);

  // How the server ended the connection.
  enum class Ending : std::uint8_t { close_frame, dropped };
  // Reads (and drops) every message until the connection ends.
  Ending wait_end();

 private:
  struct Impl;
  std::string next_request_id(std::string_view prefix);

  std::unique_ptr<Impl> impl_;
  std::chrono::milliseconds deadline_;
  std::vector<nlohmann::json> greeting_;
  int requests_ = 0;
};

}  // namespace orvel::net::testing
