// The frame-header walk: a header that lies whole in the bytes given is read
// in place, one cut between reads is gathered byte by byte (at most 14 per
// frame); payload bytes are skipped by count.
#include "net/transport/frame_scanner.hpp"

#include <algorithm>

namespace orvel::net {

namespace {

// Header length once its second byte is known: the 7-bit length may announce
// a 16-bit or a 64-bit length, and a masked frame carries a 4-byte key.
std::size_t full_header_size(unsigned char second) noexcept {
  const unsigned length7 = second & 0x7Fu;
  const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  const std::size_t mask = (second & 0x80u) != 0 ? 4 : 0;
  return 2 + extended + mask;
}

std::uint64_t payload_length(const unsigned char* header) noexcept {
  const unsigned length7 = header[1] & 0x7Fu;
  if (length7 < 126) return length7;
  const std::size_t bytes = length7 == 126 ? 2 : 8;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header[2 + i];
  return length;
}

}  // namespace

// A data frame (opcodes below 8) either begins a message (any opcode but the
// continuation's) or continues the one under way; control frames are left
// out of the message. A sequence the WebSocket layer refuses (a continuation
// with no message, a new message inside one) is followed all the same: the
// connection is failing anyway.
void FrameScanner::begin_frame(const unsigned char* header) noexcept {
  const unsigned opcode = header[0] & 0x0Fu;
  data_frame_ = opcode < 8;
  final_frame_ = (header[0] & 0x80u) != 0;
  if (!data_frame_) return;
  if (opcode != 0 || !message_open_) {
    ++messages_begun_;
    message_declared_ = 0;
    message_received_ = 0;
    message_open_ = true;
    message_final_seen_ = false;
  }
  message_declared_ += payload_left_;
  if (final_frame_) message_final_seen_ = true;
}

void FrameScanner::end_frame() noexcept {
  if (data_frame_ && final_frame_) message_open_ = false;
  data_frame_ = false;
}

bool FrameScanner::feed(const unsigned char* data, std::size_t size) noexcept {
  while (size > 0 && !refused_) {
    if (payload_left_ > 0) {
      const std::size_t skipped =
          static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, static_cast<std::uint64_t>(size)));
      payload_left_ -= skipped;
      if (data_frame_) {
        data_bytes_ += skipped;
        message_received_ += skipped;
      }
      data += skipped;
      size -= skipped;
      if (payload_left_ == 0) end_frame();
      continue;
    }
    const unsigned char* header = header_.data();
    const std::size_t whole = header_size_ == 0 && size >= 2 ? full_header_size(data[1]) : 0;
    if (whole > 0 && size >= whole) {
      // Most headers arrive whole: read where they lie.
      header = data;
      data += whole;
      size -= whole;
    } else {
      header_[header_size_++] = *data++;
      --size;
      if (header_size_ < 2 || header_size_ < full_header_size(header_[1])) continue;
      header_size_ = 0;
    }
    const std::uint64_t length = payload_length(header);
    if (length > max_payload_) {
      refused_ = true;
      break;
    }
    payload_left_ = length;
    begin_frame(header);
    if (payload_left_ == 0) end_frame();
  }
  return !refused_;
}

}  // namespace orvel::net
