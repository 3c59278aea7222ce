// A TCP connection to the test server driven byte by byte, for the tests
// that need what a WebSocket client never sends: hand-written HTTP
// requests, unmasked or oversized frames, a reset, silence. Its reads have
// the WebSocket client's deadline (read_deadline.hpp): one that passes
// throws ReadTimeout naming what was awaited.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "read_deadline.hpp"

namespace orvel::net::testing {

// The opcodes of the frames the tests write and read by hand.
inline constexpr unsigned opcode_continuation = 0x0;
inline constexpr unsigned opcode_text = 0x1;
inline constexpr unsigned opcode_close = 0x8;
inline constexpr unsigned opcode_ping = 0x9;
inline constexpr unsigned opcode_pong = 0xA;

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

class RawConnection {
 public:
  // `before_connect` runs once the socket is open (and bound to
  // `source_address` when given, as another client), before it connects.
  explicit RawConnection(std::uint16_t port, const std::function<void()>& before_connect = {},
                         std::chrono::milliseconds deadline = default_deadline,
                         std::string_view source_address = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes);
  // One HTTP response; none when the connection ended first.
  std::optional<HttpReply> read_response(bool answer_to_head = false);
  // Reads until the server ends the connection; the bytes not read before.
  // `reset`, when given, tells whether it ended with a reset rather than an
  // end of file.
  std::string wait_closed(bool* reset = nullptr);
  // Ends the connection with a reset.
  void reset();
  // Sends nothing more (a half close): the server may still answer.
  void shutdown_send();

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
  // A deadline of this connection's length from now, for a wait of several
  // frames: each read given it stops there.
  Deadline deadline(std::string_view what) const;
  std::optional<Frame> read_frame(const Deadline& until);
  // A masked client frame.
  bool send_frame(unsigned opcode, std::string_view payload, bool fin = true);
  // A masked client frame header announcing `length` bytes, without them.
  bool send_frame_header(unsigned opcode, std::uint64_t length, bool fin = true);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A connection from `source_address` that has been upgraded, or none when
// the server refused or closed it first.
std::unique_ptr<RawConnection> upgraded_from(std::uint16_t port, std::string_view source_address);

}  // namespace orvel::net::testing
