// Follows the WebSocket frames (RFC 6455) in the bytes a client sends, to
// refuse a frame whose declared payload is above a limit as soon as its
// header has arrived, before any of its payload is buffered. The WebSocket
// layer itself only limits whole messages.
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

 private:
  std::uint64_t max_payload_;
  std::uint64_t payload_left_ = 0;
  std::array<unsigned char, 14> header_{};  // the longest header: 2 + 8 length bytes + 4 mask bytes
  std::size_t header_size_ = 0;
  bool refused_ = false;
};

}  // namespace orvel::net
