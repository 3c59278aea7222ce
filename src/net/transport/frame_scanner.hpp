// Follows the WebSocket frames (RFC 6455) in the bytes a client sends, to
// refuse a frame whose declared payload is above a limit as soon as its
// header has arrived, before any of its payload is buffered. The WebSocket
// layer itself only limits whole messages. It also follows the messages the
// data frames make up (control frames stand apart), so the connection can
// tell how large the message under way has declared itself and whether its
// bytes are still coming.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvel::net {

class FrameScanner {
 public:
  explicit FrameScanner(std::uint64_t max_frame_payload) noexcept : max_payload_(max_frame_payload) {}

  // Takes the next bytes of the stream. False once a frame header declared
  // more payload than the limit; every later call is false too.
  bool feed(const unsigned char* data, std::size_t size) noexcept;

  bool refused() const noexcept { return refused_; }
  // No frame is begun: the next byte starts a header.
  bool between_frames() const noexcept { return header_size_ == 0 && payload_left_ == 0; }

  // Data messages (text or binary) whose first frame header has come.
  std::uint64_t messages_begun() const noexcept { return messages_begun_; }
  // The last of them is still arriving: its final frame's payload has not
  // all come yet.
  bool message_open() const noexcept { return message_open_; }
  // Payload bytes the headers of the last begun message have declared so far.
  std::uint64_t message_declared() const noexcept { return message_declared_; }
  // The header of that message's final frame has come: its size is known.
  bool message_final_seen() const noexcept { return message_final_seen_; }
  // Payload bytes of data frames received, all messages together: moves
  // only while a message's own bytes arrive.
  std::uint64_t data_bytes() const noexcept { return data_bytes_; }
  // Payload bytes of the last begun message received so far.
  std::uint64_t message_received() const noexcept { return message_received_; }

 private:
  void begin_frame(const unsigned char* header) noexcept;
  void end_frame() noexcept;

  std::uint64_t max_payload_;
  std::uint64_t payload_left_ = 0;
  std::array<unsigned char, 14> header_{};  // the longest header: 2 + 8 length bytes + 4 mask bytes
  std::size_t header_size_ = 0;
  bool refused_ = false;
  // The frame whose payload is being skipped.
  bool data_frame_ = false;
  bool final_frame_ = false;
  std::uint64_t messages_begun_ = 0;
  std::uint64_t message_declared_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t message_received_ = 0;
  bool message_open_ = false;
  bool message_final_seen_ = false;
};

}  // namespace orvel::net
